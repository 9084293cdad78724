/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* The limit's spawn (with its signal work) in an object bound lazily: its
 * child calls sigaction, dup2 and execve through PLT entries that the parent
 * never resolved, so each child runs the dynamic linker's resolver first. */
#include <sys/wait.h>
#include <unistd.h>

#include "signal_work.h"

extern char **environ;

int bench_lazy_spawn(char *const argv[], int out_fd) {
  int status = 0;
  sigset_t caller_mask;
  pid_t pid = 0;
  block_every_signal(&caller_mask);
  pid = fork();
  if (pid == 0) {
    reset_handled_signals();
    dup2(out_fd, 1);
    restore_signal_mask(&caller_mask);
    execve(argv[0], argv, environ);
    _exit(127);
  }
  restore_signal_mask(&caller_mask);
  if (pid < 0) {
    return -1;
  }
  return waitpid(pid, &status, 0) == pid ? 0 : -1;
}
