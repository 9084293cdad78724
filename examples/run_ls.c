/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* Runs "/bin/ls -l /tmp" with its output and error appended to one log file,
 * traces every step to standard output, then shows the log. */
#include <stdio.h>

#include "kelmar_utils.h"

static void print_line(const char *line) { fputs(line, stdout); }

int main(int argc, char **argv) {
  const char *log = argc > 1 ? argv[1] : "/tmp/kelmar-ls.log";

  /* The same pointer twice: output and error share one stream. */
  int result = exec_cmd_with_files_print("/bin/ls -l /tmp", NULL, log, log, print_line);
  if (result != 0) {
    fprintf(stderr, "run_ls: the command did not end normally (%d)\n", result);
    return 1;
  }
  printf("--- %s ---\n", log);
  if (exec_cat_file(log, stdout) != 0) {
    fprintf(stderr, "run_ls: cannot show %s\n", log);
    return 1;
  }
  return 0;
}
