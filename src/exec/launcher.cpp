// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The only place where a process is created or waited for.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "../common/cancel_guard.h"
#include "child_process.h"
#include "redirect_plan.h"
#include "stream_launch.h"
#include "trace_line.h"

namespace kelmar {
namespace {

// Out of line, so that the line's buffer is gone from the stack while the
// child runs.
[[gnu::noinline]] void trace_arguments(char *const argv[], exec_print_fn print_fn) noexcept {
  std::array<char, 256> buffer;
  const TraceLine line(print_fn, buffer);
  if (!line.enabled()) {
    return;
  }
  for (int i = 0; argv[i] != nullptr; ++i) {
    line.emit("  arg[%d]: %s\n", i, argv[i]);
  }
}

// The descriptor each standard slot must take, read in the parent. A
// stream that is the standard object of its own slot leaves the slot as the
// child inherits it. false when any other stream has no descriptor
// (open_memstream, fmemopen, fopencookie): nothing can put the child's
// output into such a stream or feed it from one, and leaving that slot as
// inherited would send the program's output to the caller's own stdout, or
// have it read the caller's terminal, with a result that says all went well.
[[nodiscard]] bool source_descriptors(const StdStreams &streams, StdSources &sources) noexcept {
  const std::array<FILE *, kStdSlots> given{streams.in, streams.out, streams.err};
  const std::array<FILE *, kStdSlots> standard{stdin, stdout, stderr};
  for (std::size_t slot = 0; slot < kStdSlots; ++slot) {
    sources[slot] = given[slot] == standard[slot] ? kKeepInherited : fileno(given[slot]);
    if (given[slot] != standard[slot] && sources[slot] < 0) {
      return false;
    }
  }
  return true;
}

// A descriptor the call made and must close before it returns.
class OwnedFd {
 public:
  OwnedFd() noexcept = default;
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  OwnedFd(OwnedFd &&) = delete;
  OwnedFd &operator=(OwnedFd &&) = delete;
  ~OwnedFd() { close(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  void reset(int fd) noexcept {
    close();
    fd_ = fd;
  }
  void close() noexcept {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

// The copy that breaks a cycle, made here and not in the child, so that a
// full descriptor table fails the call instead of starting the program with
// the wrong files. Close-on-exec: the child holds it only until execve.
// false when no copy can be made; a limit below 3 (EINVAL) counts as full.
// A source closed behind its stream's back (EBADF) is not examined, as no
// other step is: that slot stays as inherited.
[[nodiscard]] bool make_copy(RedirectPlan &plan, OwnedFd &copy) noexcept {
  if (plan.copy_from == kNoCopy) {
    return true;
  }
  copy.reset(fcntl(plan.copy_from, F_DUPFD_CLOEXEC, static_cast<int>(kStdSlots)));
  if (copy.get() < 0 && errno != EBADF) {
    return false;
  }
  use_copy(plan, copy.get());
  return true;
}

// Retries only on EINTR. errno is the caller's business until the public
// result is reported, so it is not saved here.
pid_t waitpid_nointr(pid_t pid, int *status, int options) noexcept {
  pid_t r = 0;
  do {
    r = waitpid(pid, status, options);
  } while (r < 0 && errno == EINTR);
  return r;
}

// A child that made itself traced (PTRACE_TRACEME) reports each signal to us
// as a stop, even without WUNTRACED, and stays stopped until its tracer lets
// it go. The SIGTRAP that the kernel sends it after each of its own execve
// calls (SI_USER, from itself) would kill the new program if passed on, so
// that one is dropped and the child resumed, still traced as it asked; a
// SIGTRAP it sends itself with kill() looks the same and is dropped too. Any
// other signal is handed back with a detach, after which it takes its
// ordinary course (a SIGSTOP then stops it as an untraced child, which only
// SIGCONT ends). A failed ptrace call means the child is already gone, which
// the next wait reports. Out of line, so that its siginfo_t does not
// deepen the launcher's frame on the ordinary path.
[[gnu::noinline]] void release_stopped_child(pid_t pid, int stop_signal) noexcept {
  siginfo_t info{};
  if (stop_signal == SIGTRAP && ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) == 0 &&
      info.si_code == SI_USER && info.si_pid == pid) {
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    return;
  }
  // The request takes the signal to deliver in its pointer-sized data argument.
  void *const deliver = reinterpret_cast<void *>(  // NOLINT(*-reinterpret-cast,*-no-int-to-ptr)
      static_cast<long>(stop_signal));
  ptrace(PTRACE_DETACH, pid, nullptr, deliver);
}

// Waits until the child has terminated, never leaving it stopped behind.
// __WALL without WUNTRACED: an ordinary stop or continue is not reported;
// only a traced child's stops are.
Outcome wait_for_end(pid_t pid) noexcept {
  int status = 0;
  for (;;) {
    if (waitpid_nointr(pid, &status, __WALL) != pid) {
      return Outcome::failure(errno);  // ECHILD: SIGCHLD ignored, or reaped elsewhere
    }
    if (!WIFSTOPPED(status)) {
      break;
    }
    release_stopped_child(pid, WSTOPSIG(status));
  }
  // Only the terminating signal (status & 0x7f) matters; the exit status
  // never reaches the caller.
  return WIFEXITED(status) ? Outcome::success() : Outcome::failure(0);
}

}  // namespace

Outcome launch_argv(char *const argv[], const StdStreams &streams,
                    exec_print_fn print_fn) noexcept {
  if (argv == nullptr || streams.in == nullptr || streams.out == nullptr ||
      streams.err == nullptr) {
    return Outcome::failure(EINVAL);
  }
  StdSources sources{};
  if (!source_descriptors(streams, sources)) {
    return Outcome::failure(EBADF);  // refused as a null stream is: no trace, no child
  }
  trace_arguments(argv, print_fn);
  RedirectPlan plan = plan_redirections(sources);
  OwnedFd copy;
  if (!make_copy(plan, copy)) {
    return Outcome::failure(EMFILE);
  }
  const pid_t pid = start_child(plan, argv);
  const int fork_errno = errno;
  copy.close();  // the child has its own until its execve
  if (pid < 0) {
    return Outcome::failure(fork_errno);
  }
  return wait_for_end(pid);
}

}  // namespace kelmar

extern "C" KELMAR_UTILS_API int exec_cmd_argv_with_io_print(char *const argv[], FILE *in_fp,
                                                            FILE *out_fp, FILE *err_fp,
                                                            exec_print_fn print_fn) {
  const kelmar::CancelGuard no_cancellation;
  const int caller_errno = errno;
  return kelmar::launch_argv(argv, {in_fp, out_fp, err_fp}, print_fn).report(caller_errno);
}
