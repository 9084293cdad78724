/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* A C caller built with the flags that pkg-config gives for the library. */
#include <stdio.h>

#include "kelmar_utils.h"

int main(void) {
  char *argv[] = {"/bin/echo", "pkgconfig-consumer", NULL};
  return exec_cmd_argv_with_io_print(argv, stdin, stdout, stderr, NULL) == 0 ? 0 : 1;
}
