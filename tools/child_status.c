/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
/* The library reaps its child itself and reports only whether it exited,
 * never its status. The kernel sends SIGCHLD at the child's end, before the
 * library's wait can return, and its siginfo carries the status, so the
 * tool records it from there and never waits for the child itself.
 *
 * SIGCHLD is a standard signal: one that comes while another is pending is
 * merged into it, siginfo and all. kelmar-run may have children of its own
 * that end at any moment (a shell that ran `job & exec kelmar-run ...`
 * leaves its job to it), so the call runs in a process forked for it alone:
 * there the library's child is the only child, its end the only SIGCHLD,
 * and that process exits with the status kelmar-run is to give. kelmar-run
 * waits for it by its pid, and never reaps another child, which whoever
 * inherits them at its exit (a subreaper, init) is to collect. */
#include "child_status.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { EXIT_TOOL_FAILED = 125 };

/* Written by the handler alone, while the call runs; read once the handler
 * is gone. A handler takes no context, so this lives at file scope. */
static volatile sig_atomic_t ended;        /* NOLINT(*-non-const-global-variables) */
static volatile sig_atomic_t ended_code;   /* NOLINT(*-non-const-global-variables) */
static volatile sig_atomic_t ended_status; /* NOLINT(*-non-const-global-variables) */

/* A stop or a continue, should one come, is not the end; nor is a SIGCHLD
 * that another process sent with kill (SI_USER), since only the kernel
 * sends the CLD_ codes. */
static void record(const siginfo_t *info) {
  if (info->si_code != CLD_EXITED && info->si_code != CLD_KILLED && info->si_code != CLD_DUMPED) {
    return;
  }
  ended_code = info->si_code;
  ended_status = info->si_status;
  ended = 1;
}

/* Only stores: no call that could change errno or take a lock. */
static void on_child_end(int signal_number, siginfo_t *info, void *context) {
  (void)signal_number;
  (void)context;
  record(info);
}

static int wait_nointr(pid_t pid, int *status) {
  pid_t got;
  do {
    got = waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
  return got == pid ? 0 : -1;
}

int run_alone(int (*body)(const void *context), const void *context) {
  struct sigaction default_action;
  int status;
  pid_t pid;
  /* A SIGCHLD ignored by whoever started us is inherited through execve;
   * the kernel would then reap the process made here before our wait. */
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  if (sigaction(SIGCHLD, &default_action, NULL) != 0) {
    fprintf(stderr, "kelmar-run: SIGCHLD: %s\n", strerror(errno));
    return EXIT_TOOL_FAILED;
  }
  fflush(NULL); /* what is buffered is written once, by us */
  pid = fork();
  if (pid < 0) {
    fprintf(stderr, "kelmar-run: cannot run it: %s\n", strerror(errno));
    return EXIT_TOOL_FAILED;
  }
  if (pid == 0) {
    /* Same signal mask, dispositions, process group and terminal as ours,
     * which the library hands on to the program. */
    status = body(context);
    fflush(NULL);
    _exit(status);
  }
  if (wait_nointr(pid, &status) != 0) {
    fprintf(stderr, "kelmar-run: the wait for the run failed: %s\n", strerror(errno));
    return EXIT_TOOL_FAILED;
  }
  if (!WIFEXITED(status)) {
    /* Killed on its own (kill of its pid): the program may still run. */
    fprintf(stderr, "kelmar-run: the process that waited for the program was ended by %s\n",
            strsignal(WTERMSIG(status)));
    return EXIT_TOOL_FAILED;
  }
  return WEXITSTATUS(status);
}

int watch_child_end(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_child_end;
  /* SA_NOCLDSTOP: no signal for a stop or a continue, so that none can
   * stand pending and swallow the one of the end (a standard signal is
   * pending once at most). SA_RESTART: the library's opens, its wait and
   * any write go on as though nothing came. A handled SIGCHLD is reset to
   * its default in the child, as the library does for every handled
   * signal. */
  action.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGCHLD, &action, NULL);
}

/* A SIGCHLD left pending because kelmar-run was started with it blocked
 * (a blocked mask is inherited through execve, and the program gets it as
 * the library promises): taken without waiting, before the handler goes,
 * since resetting it to its default would discard it. */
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
  const int saved_errno = errno;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  take_pending();
  sigaction(SIGCHLD, &default_action, NULL);
  errno = saved_errno;
  if (!ended) {
    return 0;
  }
  end->code = ended_code;
  end->status = ended_status;
  return 1;
}
