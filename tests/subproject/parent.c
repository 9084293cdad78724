/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* A parent project's program: runs /bin/true through the library it built
 * as a subproject. */
#include <stdio.h>

#include "kelmar_utils.h"

int main(void) {
  char program[] = "/bin/true";
  char *argv[] = {program, NULL};
  int result = exec_cmd_argv_with_io_print(argv, stdin, stdout, stderr, NULL);
  printf("parent: %d\n", result);
  return result == 0 ? 0 : 1;
}
