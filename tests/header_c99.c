/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* The public header compiles as C (C89, C99 and C17 builds of this file);
 * its declarations have the documented types. */
#include "kelmar_utils.h"

static void ignore_line(const char *line) { (void)line; }

int kelmar_header_c99_check(void) {
  int (*argv_io)(char *const[], FILE *, FILE *, FILE *, exec_print_fn) =
      exec_cmd_argv_with_io_print;
  int (*cmd_io)(const char *, FILE *, FILE *, FILE *, exec_print_fn) = exec_cmd_with_io_print;
  int (*argv_files)(char *const[], const char *, const char *, const char *, exec_print_fn) =
      exec_cmd_argv_with_files_print;
  int (*cmd_files)(const char *, const char *, const char *, const char *, exec_print_fn) =
      exec_cmd_with_files_print;
  int (*cat)(const char *, FILE *) = exec_cat_file;
  exec_print_fn print = ignore_line;
  char *argv[] = {"/bin/true", NULL};
  return argv_io(argv, stdin, stdout, stderr, print) +
         cmd_io("/bin/true", stdin, stdout, stderr, print) +
         argv_files(argv, NULL, NULL, NULL, NULL) + cmd_files("/bin/true", NULL, NULL, NULL, NULL) +
         cat(NULL, stdout);
}
