/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* The library reaps its child itself and reports only whether it exited,
 * never its status. The kernel sends SIGCHLD at the child's end, before the
 * library's wait can return, and its siginfo carries the status, so the
 * tool records it from there and never waits for the child itself.
 *
 * The child is not the only one that may end meanwhile: a shell that ran
 * `job & exec kelmar-run ...` left its job as kelmar-run's child. So each
 * end is recorded with its process id, and the child is the one that is no
 * longer a child of ours once the library has reaped it. */
#include "child_status.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

enum { RECORDS = 8 }; /* the latest ends; the child's is the last but for a race */

/* Written by the handler alone, while the call runs; read once the handler
 * is gone. The callback and the handler take no context, so this lives at
 * file scope. */
static volatile sig_atomic_t ended_pid[RECORDS];    /* NOLINT(*-non-const-global-variables) */
static volatile sig_atomic_t ended_code[RECORDS];   /* NOLINT(*-non-const-global-variables) */
static volatile sig_atomic_t ended_status[RECORDS]; /* NOLINT(*-non-const-global-variables) */
static volatile sig_atomic_t ends;                  /* NOLINT(*-non-const-global-variables) */

static void record(const siginfo_t *info) {
  const int slot = ends % RECORDS;
  if (info->si_code != CLD_EXITED && info->si_code != CLD_KILLED && info->si_code != CLD_DUMPED) {
    return; /* a stop or a continue, should one come */
  }
  ended_pid[slot] = info->si_pid;
  ended_code[slot] = info->si_code;
  ended_status[slot] = info->si_status;
  ends = ends + 1;
}

/* Only stores: no call that could change errno or take a lock. */
static void on_child_end(int signal_number, siginfo_t *info, void *context) {
  (void)signal_number;
  (void)context;
  record(info);
}

int watch_child_ends(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_child_end;
  /* SA_NOCLDSTOP: no signal for a stop or a continue, so that none can
   * stand pending and swallow the one of the end (a standard signal is
   * pending once at most). SA_RESTART: the library's wait and any write go
   * on as though nothing came. A handled SIGCHLD is reset to its default in
   * the child, as the library does for every handled signal; an ignored one
   * would make the kernel reap the child, and the library's wait fail. */
  action.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGCHLD, &action, NULL);
}

/* A SIGCHLD left pending because kelmar-run was started with it blocked
 * (a blocked mask is inherited through execve, and the program gets it as
 * the library promises): taken without waiting, before the handler goes,
 * since resetting it to its default would discard it. Only one end can be
 * pending, so the child's is lost when another child ended first. */
static void take_pending(void) {
  sigset_t child_signal;
  siginfo_t info;
  const struct timespec no_wait = {0, 0};
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  while (sigtimedwait(&child_signal, &info, &no_wait) == SIGCHLD) {
    record(&info);
  }
}

int take_child_end(struct child_end *end) {
  struct sigaction default_action;
  int taken;
  const int saved_errno = errno;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  take_pending();
  sigaction(SIGCHLD, &default_action, NULL);
  /* Newest first; an entry past the ring's reach was overwritten. */
  for (taken = ends; taken > 0 && ends - taken < RECORDS; --taken) {
    const int slot = (taken - 1) % RECORDS;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, (id_t)ended_pid[slot], &info, WEXITED | WNOHANG | WNOWAIT | __WALL) != 0 &&
        errno == ECHILD) {
      end->code = ended_code[slot];
      end->status = ended_status[slot];
      errno = saved_errno;
      return 1;
    }
  }
  errno = saved_errno;
  return 0;
}
