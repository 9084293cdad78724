/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* The spawn ratios from a really small caller (about 1.5 MiB resident, no
 * C++ runtime): the vector form against posix_spawn + waitpid and against
 * system(). Interleaved, rotating the order each round. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "kelmar_utils.h"
#include "spawn_with_stdout.h"

enum { ROUNDS = 3000, METHODS = 3 };

static char true_path[] = "/bin/true";
static char *true_argv[] = {true_path, NULL};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void) {
  FILE *out = fopen("/dev/null", "w");
  double seconds[METHODS] = {0, 0, 0};
  for (int round = 0; round < ROUNDS; ++round) {
    for (int k = 0; k < METHODS; ++k) {
      const int method = (round + k) % METHODS;
      const double start = now();
      if (method == 0) {
        exec_cmd_argv_with_io_print(true_argv, stdin, out, stderr, NULL);
      } else if (method == 1) {
        spawn_with_stdout(true_argv, fileno(out));
      } else {
        (void)system("/bin/true >/dev/null"); /* NOLINT(cert-env33-c): measured */
      }
      seconds[method] += now() - start;
    }
  }
  printf("small caller, %d rounds: library %.0f us, posix_spawn %.0f us, system %.0f us\n", ROUNDS,
         1e6 * seconds[0] / ROUNDS, 1e6 * seconds[1] / ROUNDS, 1e6 * seconds[2] / ROUNDS);
  printf("library/posix_spawn %.3f, library/system %.3f\n", seconds[0] / seconds[1],
         seconds[0] / seconds[2]);
  fclose(out);
  return 0;
}
