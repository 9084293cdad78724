/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* The signal work of a careful fork-based spawn, as posix_spawn and the
 * library do it: every signal blocked across fork, each handled signal reset
 * to its default in the child, the caller's mask restored just before
 * execve. C and C++. */
#ifndef KELMAR_BENCH_SIGNAL_WORK_H
#define KELMAR_BENCH_SIGNAL_WORK_H

#include <signal.h>

static inline void block_every_signal(sigset_t *caller_mask) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, caller_mask);
}

static inline void restore_signal_mask(const sigset_t *caller_mask) {
  sigprocmask(SIG_SETMASK, caller_mask, NULL);
}

static inline void reset_handled_signals(void) {
  struct sigaction default_action;
  int signal_number = 1;
  sigemptyset(&default_action.sa_mask);
  default_action.sa_flags = 0;
  default_action.sa_handler = SIG_DFL;
  for (; signal_number < NSIG; ++signal_number) {
    struct sigaction current;
    if (sigaction(signal_number, NULL, &current) == 0 && current.sa_handler != SIG_DFL &&
        current.sa_handler != SIG_IGN) {
      sigaction(signal_number, &default_action, NULL);
    }
  }
}

#endif
