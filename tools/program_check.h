/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* kelmar-run's check of a program before it is run. */
#ifndef KELMAR_RUN_PROGRAM_CHECK_H
#define KELMAR_RUN_PROGRAM_CHECK_H

enum { EXIT_NOT_EXECUTABLE = 126, EXIT_NOT_FOUND = 127 };

/* Gives the answer execve would give for `path`, as env(1) reports it:
 * -1 when the program may be run, else 127 (not found) or 126 (found but
 * cannot be run), having said why in one line on standard error. */
int check_program(const char *path);

#endif
