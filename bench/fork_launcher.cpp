// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// A copy of the library's fork-based start and wait, step for step: every
// signal blocked across fork; in the child a sigaction read per signal and a
// reset of each handled one, a dup2 per redirected slot, the caller's mask
// back, execve, _exit with the error number; in the parent the mask back at
// once and an EINTR-safe waitpid with __WALL. What it leaves out (the trace,
// the cancellation guard, the redirection plan) costs the same whichever
// way the child is made, and the library still does it. The traced-child
// handling is left out too: no child here is traced.
#include "fork_launcher.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace kelmar_bench {
namespace {

void reset_handled_signals() noexcept {
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
        action.sa_handler != SIG_IGN) {
      action.sa_handler = SIG_DFL;
      action.sa_flags = 0;
      sigaction(signal, &action, nullptr);
    }
  }
}

[[noreturn, gnu::noinline]] void run_child(const std::array<int, 3> &sources,
                                           const sigset_t &caller_mask,
                                           char *const argv[]) noexcept {
  reset_handled_signals();
  for (std::size_t slot = 0; slot < sources.size(); ++slot) {
    dup2(sources[slot], static_cast<int>(slot));
  }
  sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
  execve(argv[0], argv, environ);
  _exit(errno);
}

[[gnu::noinline]] void block_every_signal(sigset_t &caller_mask) noexcept {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &caller_mask);
}

[[gnu::noinline]] pid_t start_child(const std::array<int, 3> &sources,
                                    char *const argv[]) noexcept {
  sigset_t caller_mask;
  block_every_signal(caller_mask);
  const pid_t pid = fork();
  if (pid == 0) {
    run_child(sources, caller_mask, argv);
  }
  const int fork_errno = errno;
  sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
  errno = fork_errno;
  return pid;
}

pid_t waitpid_nointr(pid_t pid, int *status, int options) noexcept {
  pid_t r = 0;
  do {
    r = waitpid(pid, status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

int fork_launch(char *const argv[], const std::array<int, 3> &sources) noexcept {
  const pid_t pid = start_child(sources, argv);
  int status = 0;
  if (pid < 0 || waitpid_nointr(pid, &status, __WALL) != pid) {
    return -1;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace kelmar_bench
