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
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "binfmt_misc.h"

enum {
  START_SIZE = BINFMT_START_SIZE, /* what the kernel reads of a file's start */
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
 * reads it, for either class and byte order (the machine is checked
 * before).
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
  /* The kernel reads the whole table before it looks at an entry. */
  if (read_at(fd, entry, elf.entry_size, elf.table + (elf.entries - 1) * elf.entry_size) != 0) {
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

/* Which ELF programs the kernel runs itself: class, byte order and
 * machine. */
struct elf_kind {
  unsigned char class_byte, data_byte;
  unsigned long long machine;
};

static void kind_of(const unsigned char *start, struct elf_kind *kind) {
  kind->class_byte = start[4];
  kind->data_byte = start[5];
  kind->machine = field(start + 18, 2, start[5] == ELF_BIG_ENDIAN);
}

/* Our own kind, from the header of the file the kernel runs as this
 * process. A user-mode emulator (qemu-user) shows its guest program as
 * /proc/self/exe, a kind the kernel runs only through binfmt_misc, and
 * leaves /proc/thread-self/exe (Linux 3.17 and later) showing itself, the
 * kind the kernel does run; natively the two are one file. Returns 0, or
 * -1 when neither can be read, and then no machine is checked. */
static int own_kind(struct elf_kind *kind) {
  static const char *const images[] = {"/proc/thread-self/exe", "/proc/self/exe"};
  unsigned char start[20];
  size_t i;
  for (i = 0; i < sizeof images / sizeof images[0]; ++i) {
    const int fd = open(images[i], O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : pread(fd, start, sizeof start, 0);
    if (fd >= 0) {
      close(fd);
    }
    if (got == (ssize_t)sizeof start && memcmp(start, "\177ELF", 4) == 0) {
      kind_of(start, kind);
      return 0;
    }
  }
  return -1;
}

/* A 64-bit kernel runs its architecture's 32-bit programs too, where it
 * was built with their compatibility layer (x86-64 runs i386, AArch64 runs
 * ARM, 64-bit PowerPC runs 32-bit PowerPC), and a 32-bit tool may run on
 * such a kernel: which kernel it is, the tool cannot tell from its own
 * kind. So the other half of such a pair is left to execve, as a program
 * of the tool's own kind is; a kernel without that layer refuses it there.
 * Pairs: ELF64 machine, then the ELF32 machine of the same architecture. */
static int compatible_pair(const struct elf_kind *a, const struct elf_kind *b) {
  static const unsigned short pairs[][2] = {{62, 3}, {183, 40}, {21, 20}};
  size_t i;
  if (a->data_byte != b->data_byte || a->class_byte == b->class_byte) {
    return 0;
  }
  if (a->class_byte == ELF_CLASS_32) {
    const struct elf_kind *wide = b;
    b = a;
    a = wide;
  }
  for (i = 0; i < sizeof pairs / sizeof pairs[0]; ++i) {
    if (a->machine == pairs[i][0] && b->machine == pairs[i][1]) {
      return 1;
    }
  }
  return 0;
}

static int same_kind(const unsigned char *start, const struct elf_kind *own) {
  struct elf_kind kind;
  kind_of(start, &kind);
  return kind.class_byte == own->class_byte && kind.data_byte == own->data_byte &&
         kind.machine == own->machine;
}

/* Whether the kernel may run the program itself: a program of our own
 * kind, or of its pair's (a loader must be of its program's very kind). */
static int kernel_may_run(const unsigned char *start, const struct elf_kind *own) {
  struct elf_kind kind;
  kind_of(start, &kind);
  return same_kind(start, own) || compatible_pair(&kind, own);
}

/* The loader must itself be an ELF file of the program's kind, which the
 * kernel loads without asking binfmt_misc; it refuses any other (EIO,
 * ELIBBAD). A loader we cannot read is left to execve. Returns 0 or
 * ENOEXEC. */
static int loader_fits(const char *name, const unsigned char *program_start) {
  unsigned char start[START_SIZE];
  struct elf_layout elf;
  struct elf_kind kind;
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  ssize_t got;
  if (fd < 0) {
    return 0;
  }
  memset(start, 0, sizeof start);
  got = pread(fd, start, sizeof start, 0);
  close(fd);
  if (got < 0) {
    return 0;
  }
  kind_of(program_start, &kind);
  return memcmp(start, "\177ELF", 4) == 0 && same_kind(start, &kind) && elf_header_ok(start, &elf)
             ? 0
             : ENOEXEC;
}

/* What execve would make of the file's content: 0 with the interpreter or
 * loader it needs in `name` (PATH_MAX bytes, empty for none), -1 for a "#!"
 * line that names none, or an error number; `start` (START_SIZE bytes)
 * keeps the file's start. A file that cannot be read is left to execve (it
 * may be executable and not readable), and so is one that binfmt_misc
 * takes. */
static int needs(const char *path, char *name, unsigned char *start) {
  struct elf_kind own;
  ssize_t got;
  int result;
  /* O_NONBLOCK: a file swapped for a FIFO since the stat must not hang us. */
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  name[0] = '\0';
  memset(start, 0, START_SIZE);
  if (fd < 0) {
    return 0;
  }
  got = pread(fd, start, START_SIZE, 0);
  if (got < 0 || binfmt_takes(path, start)) {
    result = 0;
  } else if (start[0] == '#' && start[1] == '!') {
    result = script_interpreter(start, name);
  } else if (memcmp(start, "\177ELF", 4) == 0) {
    /* The kernel's ELF loader refuses another machine's program before
       it looks for the loader that program names. */
    result = own_kind(&own) == 0 && !kernel_may_run(start, &own) ? ENOEXEC
                                                                 : elf_interpreter(fd, start, name);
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
 * rare; a loader must be an ELF file of the program's kind. */
int check_program(const char *path) {
  char name[PATH_MAX];
  unsigned char start[START_SIZE];
  int error = 0;
  int status = path_status(path, &error);
  if (status >= 0) {
    fprintf(stderr, "kelmar-run: %s: %s\n", path, strerror(error));
    return status;
  }
  error = needs(path, name, start);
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
  if (status < 0 && start[0] != '#' && (error = loader_fits(name, start)) != 0) {
    status = EXIT_NOT_EXECUTABLE;
  }
  if (status >= 0) {
    fprintf(stderr, "kelmar-run: %s: interpreter ", path);
    put_name(name);
    fprintf(stderr, ": %s\n", strerror(error));
  }
  return status;
}

/* Puts the entry of PATH that starts at `entry` and `length` bytes long,
 * and `name`, together in `path`; 0, or -1 when they do not fit. */
static int join(const char *entry, size_t length, const char *name, char *path) {
  const size_t size = strlen(name) + 1;
  if (length == 0) {
    memcpy(path, name, size); /* the working directory */
    return size <= PATH_MAX ? 0 : -1;
  }
  if (length + 1 + size > PATH_MAX) {
    return -1;
  }
  memcpy(path, entry, length);
  path[length] = '/';
  memcpy(path + length + 1, name, size);
  return 0;
}

int find_in_path(const char *name, char *found) {
  const char *search = getenv("PATH");
  const char *entry;
  char candidate[PATH_MAX];
  int fallback = 0;
  if (search == NULL) {
    search = "/bin:/usr/bin"; /* what glibc's execvp takes without one */
  }
  for (entry = search;; ++entry) {
    const size_t length = strcspn(entry, ":");
    struct stat info;
    int error;
    if (join(entry, length, name, candidate) == 0 && stat(candidate, &info) == 0) {
      if (path_status(candidate, &error) < 0) {
        memcpy(found, candidate, strlen(candidate) + 1);
        return -1;
      }
      if (!fallback) {
        memcpy(found, candidate, strlen(candidate) + 1);
        fallback = 1;
      }
    }
    entry += length;
    if (*entry == '\0') {
      break;
    }
  }
  if (fallback) {
    return -1;
  }
  fprintf(stderr, "kelmar-run: %s: No such file or directory\n", name);
  return EXIT_NOT_FOUND;
}
