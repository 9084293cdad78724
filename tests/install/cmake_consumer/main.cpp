// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Runs one command through the installed library.
#include <cstdio>

#include "kelmar_utils.h"

int main() {
  return exec_cmd_with_io_print("/bin/echo cmake-consumer", stdin, stdout, stderr, nullptr) == 0
             ? 0
             : 1;
}
