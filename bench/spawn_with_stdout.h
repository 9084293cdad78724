/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* posix_spawn of a program with its standard output on `out_fd`, and the
 * wait for it: the alternative every benchmark here measures against. C and
 * C++. */
#ifndef KELMAR_BENCH_SPAWN_WITH_STDOUT_H
#define KELMAR_BENCH_SPAWN_WITH_STDOUT_H

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

/* 0 when the program was started and waited for. */
static inline int spawn_with_stdout(char *const argv[], int out_fd) {
  posix_spawn_file_actions_t actions;
  pid_t pid = 0;
  int status = 0;
  int started = 0;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  started = posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started && waitpid(pid, &status, 0) == pid ? 0 : -1;
}

#endif
