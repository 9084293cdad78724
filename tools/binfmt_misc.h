/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* Whether one of the kernel's binfmt_misc entries would run a file. */
#ifndef KELMAR_RUN_BINFMT_MISC_H
#define KELMAR_RUN_BINFMT_MISC_H

enum { BINFMT_START_SIZE = 256 }; /* BINPRM_BUF_SIZE: what the kernel reads of a file's start */

/* 1 when an enabled entry of /proc/sys/fs/binfmt_misc takes the file at
 * `path`, whose first BINFMT_START_SIZE bytes are `start` (NUL past its
 * end), by magic bytes or by extension; 0 when none does, or when
 * binfmt_misc is not mounted or is disabled. */
int binfmt_takes(const char *path, const unsigned char *start);

#endif
