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

/* The file execvp would run for `name`, which holds no slash: the first
 * entry of PATH (or of "/bin:/usr/bin" when PATH is unset; an empty entry
 * is the working directory) under which it is a regular file that may be
 * executed, or else the first under which there is something of that name,
 * which check_program then refuses. Returns -1 with the path in `found`
 * (PATH_MAX bytes), or 127 having said that nothing was found. */
int find_in_path(const char *name, char *found);

#endif
