/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* The library cannot say why a program did not start (the child exits with
 * the error number as its status, which the caller never sees), so the tool
 * asks the question execve would answer before anything is opened or run:
 * the path, then the start of the file as the kernel reads it, a "#!" line
 * or an ELF header and the loader that it names. */
#include "program_check.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
  START_SIZE = 256, /* BINPRM_BUF_SIZE: what the kernel reads of a file's start */
  ELF_CLASS_32 = 1,
  ELF_CLASS_64 = 2,
  ELF_BIG_ENDIAN = 2,
  ELF_EXECUTABLE = 2,
  ELF_SHARED = 3,
  ELF_PT_INTERP = 3,
  ELF_PHDRS_MAX = 65536 /* the kernel's bound on the program header table */
};

/* As env(1) and nohup(1) do: a program that is not there gives 127, one that
 * cannot be executed 126. Returns -1 when the path passes, else the status,
 * with *error saying why. */
static int path_status(const char *path, int *error) {
  struct stat info;
  if (stat(path, &info) != 0) {
    *error = errno;
    return *error == ENOENT ? EXIT_NOT_FOUND : EXIT_NOT_EXECUTABLE;
  }
  if (S_ISDIR(info.st_mode)) {
    *error = EISDIR;
    return EXIT_NOT_EXECUTABLE;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = EACCES; /* what execve says of a device or a FIFO */
    return EXIT_NOT_EXECUTABLE;
  }
  if (access(path, X_OK) != 0) {
    *error = errno;
    return EXIT_NOT_EXECUTABLE;
  }
  return -1;
}

static int is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

/* The interpreter a "#!" line names, as fs/binfmt_script.c reads it from
 * the first 256 bytes: the line ends at a newline or a NUL (the bytes past
 * the end of a short file read as NUL); the name is the first word after
 * "#!" and any blanks, ending at a blank, a tab or the line's end. A name
 * that runs to byte 256 may have been cut, and the kernel refuses to run a
 * cut name (ENOEXEC) though it does cut the arguments after one. Returns 0
 * with the name in `name` (START_SIZE bytes), or -1 when the line names
 * none, or ENOEXEC. */
static int script_interpreter(const unsigned char *start, char *name) {
  size_t end = 2;
  size_t first;
  size_t stop;
  while (end < START_SIZE && start[end] != '\n' && start[end] != '\0') {
    ++end;
  }
  for (first = 2; first < end && is_blank(start[first]); ++first) {
  }
  for (stop = first; stop < end && !is_blank(start[stop]); ++stop) {
  }
  if (stop == first) {
    return -1;
  }
  if (stop == START_SIZE) {
    return ENOEXEC;
  }
  memcpy(name, start + first, stop - first);
  name[stop - first] = '\0';
  return 0;
}

/* An unsigned field of `size` bytes in the file's byte order. */
static unsigned long long field(const unsigned char *at, size_t size, int big_endian) {
  unsigned long long value = 0;
  size_t i;
  for (i = 0; i < size; ++i) {
    value = value << 8 | at[big_endian ? i : size - 1 - i];
  }
  return value;
}

/* Reads exactly `size` bytes at `offset`; an offset beyond what off_t holds
 * (a 32-bit off_t) cannot be in the file. */
static int read_at(int fd, void *to, unsigned long long size, unsigned long long offset) {
  if (offset > (unsigned long long)LONG_MAX) {
    return -1;
  }
  return pread(fd, to, (size_t)size, (off_t)offset) == (ssize_t)size ? 0 : -1;
}

/* The ELF header's layout, in the file's own class and byte order. */
struct elf_layout {
  int wide, big;
  unsigned long long table, entry_size, entries;
};

/* Whether the kernel's ELF loader takes the header: a known class and byte
 * order, an executable or a shared object, and a program header table of
 * entries of its class's size, within the kernel's bound. */
static int elf_header_ok(const unsigned char *start, struct elf_layout *elf) {
  unsigned long long type;
  elf->wide = start[4] == ELF_CLASS_64;
  elf->big = start[5] == ELF_BIG_ENDIAN;
  if ((start[4] != ELF_CLASS_32 && !elf->wide) || (start[5] != 1 && !elf->big)) {
    return 0;
  }
  type = field(start + 16, 2, elf->big);
  elf->table = field(start + (elf->wide ? 32 : 28), elf->wide ? 8 : 4, elf->big);
  elf->entry_size = field(start + (elf->wide ? 54 : 42), 2, elf->big);
  elf->entries = field(start + (elf->wide ? 56 : 44), 2, elf->big);
  return (type == ELF_EXECUTABLE || type == ELF_SHARED) &&
         elf->entry_size == (elf->wide ? 56U : 32U) && elf->entries != 0 &&
         elf->entries * elf->entry_size <= ELF_PHDRS_MAX;
}

/* The name a PT_INTERP entry points at, as the kernel takes it: 2 to
 * PATH_MAX bytes, the last a NUL. */
static int read_interpreter(int fd, const struct elf_layout *elf, const unsigned char *entry,
                            char *name) {
  const unsigned long long offset = field(entry + (elf->wide ? 8 : 4), elf->wide ? 8 : 4, elf->big);
  const unsigned long long size = field(entry + (elf->wide ? 32 : 16), elf->wide ? 8 : 4, elf->big);
  if (size < 2 || size > PATH_MAX) {
    return ENOEXEC;
  }
  if (read_at(fd, name, size, offset) != 0) {
    name[0] = '\0';
    return EIO;
  }
  if (name[size - 1] != '\0') {
    name[0] = '\0';
    return ENOEXEC;
  }
  return name[0] == '\0' ? ENOENT : 0;
}

/* The loader an ELF file names (PT_INTERP), as the kernel's ELF loader
 * reads it, for either class and byte order: the machine is not checked, as
 * a foreign binary may be run by an emulator that binfmt_misc names.
 * Returns 0 with the name in `name` (PATH_MAX bytes; empty for a program
 * that needs none), or the kernel's answer: ENOEXEC for a header it
 * refuses, EIO for a name past the end of the file, ENOENT for an empty
 * one. */
static int elf_interpreter(int fd, const unsigned char *start, char *name) {
  struct elf_layout elf;
  unsigned char entry[56];
  unsigned long long i;
  name[0] = '\0';
  if (!elf_header_ok(start, &elf)) {
    return ENOEXEC;
  }
  for (i = 0; i < elf.entries; ++i) {
    if (read_at(fd, entry, elf.entry_size, elf.table + i * elf.entry_size) != 0) {
      return ENOEXEC;
    }
    if (field(entry, 4, elf.big) == ELF_PT_INTERP) {
      return read_interpreter(fd, &elf, entry, name); /* the first one only */
    }
  }
  return 0;
}

/* What execve would make of the file's content: 0 with the interpreter or
 * loader it needs in `name` (PATH_MAX bytes, empty for none), -1 for a "#!"
 * line that names none, or an error number. A file that cannot be read is
 * left to execve (it may be executable and not readable). */
static int needs(const char *path, char *name) {
  unsigned char start[START_SIZE];
  ssize_t got;
  int result;
  /* O_NONBLOCK: a file swapped for a FIFO since the stat must not hang us. */
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  name[0] = '\0';
  if (fd < 0) {
    return 0;
  }
  memset(start, 0, sizeof start);
  got = pread(fd, start, sizeof start, 0);
  if (got < 0) {
    result = 0;
  } else if (start[0] == '#' && start[1] == '!') {
    result = script_interpreter(start, name);
  } else if (memcmp(start, "\177ELF", 4) == 0) {
    result = elf_interpreter(fd, start, name);
  } else {
    result = ENOEXEC; /* the library never hands a file to a shell */
  }
  close(fd);
  return result;
}

/* A name from a file, with its control characters in caret notation as
 * cat -v shows them: the carriage return of a script saved with CRLF line
 * ends would otherwise send the cursor back over the message. */
static void put_name(const char *name) {
  for (; *name != '\0'; ++name) {
    const unsigned char c = (unsigned char)*name;
    if (c < 0x20 || c == 0x7f) {
      putc('^', stderr);
      putc(c == 0x7f ? '?' : c + '@', stderr);
    } else {
      putc(c, stderr);
    }
  }
}

/* The program, and the interpreter of a script or the loader of an ELF
 * program: one level only, as an interpreter that is itself a script is
 * rare. */
int check_program(const char *path) {
  char name[PATH_MAX];
  int error = 0;
  int status = path_status(path, &error);
  if (status >= 0) {
    fprintf(stderr, "kelmar-run: %s: %s\n", path, strerror(error));
    return status;
  }
  error = needs(path, name);
  if (error == -1) {
    fprintf(stderr, "kelmar-run: %s: the #! line names no interpreter\n", path);
    return EXIT_NOT_EXECUTABLE;
  }
  if (error != 0) {
    fprintf(stderr, "kelmar-run: %s: %s\n", path, strerror(error));
    return error == ENOENT ? EXIT_NOT_FOUND : EXIT_NOT_EXECUTABLE;
  }
  if (name[0] == '\0') {
    return -1;
  }
  status = path_status(name, &error);
  if (status >= 0) {
    fprintf(stderr, "kelmar-run: %s: interpreter ", path);
    put_name(name);
    fprintf(stderr, ": %s\n", strerror(error));
  }
  return status;
}
