/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* binfmt_misc entries as the kernel shows them under /proc/sys/fs/binfmt_misc,
 * one file each: "enabled" or "disabled", then, for an entry by magic,
 * "offset N", "magic HEX" and "mask HEX" (the mask may be missing), or for an
 * entry by extension "extension .EXT". The kernel asks them before it looks
 * for a "#!" line or an ELF header. */
#include "binfmt_misc.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A hex digit's value, or -1. */
static int hex_digit(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

/* Bytes from the hex text of a binfmt_misc entry; how many, or -1. */
static int hex_bytes(const char *text, unsigned char *to, size_t room) {
  size_t n = 0;
  while (hex_digit((unsigned char)text[0]) >= 0 && hex_digit((unsigned char)text[1]) >= 0) {
    if (n == room) {
      return -1;
    }
    to[n++] =
        (unsigned char)(hex_digit((unsigned char)text[0]) << 4 | hex_digit((unsigned char)text[1]));
    text += 2;
  }
  return (int)n;
}

/* One entry of /proc/sys/fs/binfmt_misc, as the kernel shows it: whether it
 * is enabled and takes this file, by the magic bytes at their offset under
 * the mask, or by the extension after the path's last dot. */
struct binfmt_entry {
  int enabled, by_extension, offset, magic_size, mask_size;
  char extension[BINFMT_START_SIZE];
  unsigned char magic[BINFMT_START_SIZE], mask[BINFMT_START_SIZE];
};

static void read_entry_line(const char *line, struct binfmt_entry *e) {
  if (strcmp(line, "enabled\n") == 0) {
    e->enabled = 1;
  } else if (strncmp(line, "offset ", 7) == 0) {
    e->offset = (int)strtol(line + 7, NULL, 10);
  } else if (strncmp(line, "magic ", 6) == 0) {
    e->magic_size = hex_bytes(line + 6, e->magic, sizeof e->magic);
  } else if (strncmp(line, "mask ", 5) == 0) {
    e->mask_size = hex_bytes(line + 5, e->mask, sizeof e->mask);
  } else if (strncmp(line, "extension .", 11) == 0) {
    e->by_extension = 1;
    snprintf(e->extension, sizeof e->extension, "%.*s", (int)strcspn(line + 11, "\n"), line + 11);
  }
}

static int entry_takes(const char *entry_path, const char *path, const unsigned char *start) {
  struct binfmt_entry e;
  char line[2 * BINFMT_START_SIZE + 16];
  const char *dot = strrchr(path, '.');
  int i;
  FILE *file = fopen(entry_path, "re");
  if (file == NULL) {
    return 0;
  }
  memset(&e, 0, sizeof e);
  e.magic_size = -1;
  while (fgets(line, sizeof line, file) != NULL) {
    read_entry_line(line, &e);
  }
  fclose(file);
  if (!e.enabled) {
    return 0;
  }
  if (e.by_extension) {
    return dot != NULL && strcmp(dot + 1, e.extension) == 0;
  }
  if (e.magic_size <= 0 || e.offset < 0 || e.offset + e.magic_size > BINFMT_START_SIZE) {
    return 0;
  }
  for (i = 0; i < e.magic_size; ++i) {
    const unsigned char mask = i < e.mask_size ? e.mask[i] : 0xff;
    if (((start[e.offset + i] ^ e.magic[i]) & mask) != 0) {
      return 0;
    }
  }
  return 1;
}

/* Whether binfmt_misc takes the file, which the kernel asks before it
 * looks for a "#!" line or an ELF header: its handler then runs it, an
 * emulator for another machine's binary as a rule. */
int binfmt_takes(const char *path, const unsigned char *start) {
  static const char directory[] = "/proc/sys/fs/binfmt_misc";
  char entry_path[sizeof directory + 256 + 1];
  char status[16] = "";
  const struct dirent *entry;
  int taken = 0;
  DIR *entries;
  FILE *file;
  snprintf(entry_path, sizeof entry_path, "%s/status", directory);
  file = fopen(entry_path, "re");
  if (file == NULL) {
    return 0; /* not mounted */
  }
  if (fgets(status, sizeof status, file) == NULL || strcmp(status, "enabled\n") != 0) {
    fclose(file);
    return 0;
  }
  fclose(file);
  entries = opendir(directory);
  if (entries == NULL) {
    return 0;
  }
  while (!taken && (entry = readdir(entries)) != NULL) {
    if (entry->d_name[0] != '.' && strcmp(entry->d_name, "status") != 0 &&
        strcmp(entry->d_name, "register") != 0) {
      snprintf(entry_path, sizeof entry_path, "%s/%s", directory, entry->d_name);
      taken = entry_takes(entry_path, path, start);
    }
  }
  closedir(entries);
  return taken;
}
