// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The child, from its creation to execve.
//
// Where arch/ has a file for the architecture, the child is made by that
// file's own clone trap with CLONE_VM | CLONE_VFORK, as posix_spawn makes its
// child: it runs on the caller's memory, on a small stack in create_child's
// frame, and the calling thread waits until the program has started or the
// child has ended. So a call costs the same from a caller of any size, copies
// no page table, and commits no memory (fork fails under strict overcommit in
// a large caller). Everything the child does is therefore a write into the
// caller unless it lands on that stack: the child writes nothing else, runs
// only this file's code and its architecture's (no C library wrapper, no
// PLT, no interposable symbol: a preloaded clone() or a sanitizer's
// interceptor never runs in it), and hands its execve error back only as
// its exit status, so that a plain fork (qemu-user and valgrind turn this
// clone into one) behaves the same. Other architectures fork, and the
// child's calls are the C library's.
#include "child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>

#include "child_syscall.h"

namespace kelmar {
namespace {

using child_syscall::KernelSigset;

// All the child reads, worked out by the parent and copied into plain
// arrays, so that the child's code calls no accessor (an uninlined
// std::array::operator[] in a -O0 build would be instrumented code).
struct ChildArgs {
  FdStep steps[kStdSlots];  // NOLINT(*-avoid-c-arrays)
  std::size_t step_count;
  char *const *argv;
  char *const *envp;
  KernelSigset caller_mask;
};

#if KELMAR_CHILD_SHARES_MEMORY
namespace sys = child_syscall;

// Each signal the caller handles goes back to its default; ignored ones stay
// ignored, as execve keeps them. The kernel's call reads every signal, the C
// library's own (32 and up) included, which only the caller's process may
// handle; SIGKILL and SIGSTOP always read as default. Only the handler is
// written back: execve clears every action's flags and mask itself, and
// with no store of zeros there is no loop for a compiler to make memset.
// One struct, read and written back, keeps the child's stack shallow.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline void reset_signal(int signal) noexcept {
  sys::KernelSigaction action;
  action.handler = sys::kDefaultAction;  // a failed read resets nothing
  if (sys::call(SYS_rt_sigaction, signal, 0, sys::arg(&action), sizeof(KernelSigset)) == 0 &&
      action.handler != sys::kDefaultAction && action.handler != sys::kIgnoreAction) {
    action.handler = sys::kDefaultAction;
    sys::call(SYS_rt_sigaction, signal, sys::arg(&action), 0, sizeof(KernelSigset));
  }
}

// dup2, or dup3 where the kernel has no dup2 (no step has from == to, where
// the two differ); dup2 ignores the third argument.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline void duplicate(int from, int to) noexcept {
  sys::call(sys::kDuplicate, from, to, 0);
}

[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline void keep_across_execve(int fd) noexcept {
  sys::call(SYS_fcntl, fd, F_SETFD, 0);
}

[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline void set_mask(
    const KernelSigset &mask) noexcept {
  sys::call(SYS_rt_sigprocmask, SIG_SETMASK, sys::arg(&mask), 0, sizeof(KernelSigset));
}

// The error number of the failed execve.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline int exec(char *const argv[],
                                                             char *const envp[]) noexcept {
  return static_cast<int>(
      -sys::call(SYS_execve, sys::arg(argv[0]), sys::arg(argv), sys::arg(envp)));
}

[[noreturn, gnu::always_inline]] KELMAR_UNINSTRUMENTED inline void exit_now(int status) noexcept {
  for (;;) {
    sys::call(SYS_exit_group, status);
  }
}

#else  // a forked child: the C library's calls are its own

void reset_signal(int signal) noexcept {
  struct sigaction action {};
  // sigaction refuses the C library's own signals, which execve resets.
  if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
      action.sa_handler != SIG_IGN) {
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
  }
}

void duplicate(int from, int to) noexcept { dup2(from, to); }

void keep_across_execve(int fd) noexcept { fcntl(fd, F_SETFD, 0); }

void set_mask(const KernelSigset &mask) noexcept {
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof(KernelSigset));
}

int exec(char *const argv[], char *const envp[]) noexcept {
  execve(argv[0], argv, envp);
  return errno;
}

[[noreturn]] void exit_now(int status) noexcept { _exit(status); }

#endif

// Between its creation and execve, with every signal blocked until the
// handlers are reset: only the signal resets, the descriptor steps, the
// caller's mask, execve and the exit. Results of the descriptor calls are
// not checked; a failed one leaves that slot as inherited, and the program
// is started all the same. The exit runs no exit handler and flushes none
// of the caller's buffers.
[[noreturn, gnu::noinline]] KELMAR_UNINSTRUMENTED void run_child(void *raw_args) noexcept {
  const auto *args = static_cast<const ChildArgs *>(raw_args);
  for (int signal = 1; signal <= child_syscall::kSignals; ++signal) {
    reset_signal(signal);
  }
  for (std::size_t i = 0; i < args->step_count; ++i) {
    const FdStep &step = args->steps[i];
    if (step.op == FdOp::duplicate) {
      duplicate(step.from, step.to);
    } else {
      keep_across_execve(step.to);
    }
  }
  set_mask(args->caller_mask);
  // A null path is refused as the kernel would refuse it (EFAULT), without
  // handing execve the null it is declared never to take.
  exit_now(args->argv[0] == nullptr ? EFAULT : exec(args->argv, args->envp));
}

#if KELMAR_THREAD_SANITIZER
// ThreadSanitizer catches every handled signal itself and runs the caller's
// handler later, when the mask it saw set through its interceptors lets it:
// a mask set behind its back would have it run that handler at the wrong
// time in the caller. So under it the caller's mask goes through the C
// library, which it watches (and which cannot block, or give back, the C
// library's own signals). The child itself runs none of its code: the clone
// trap is the library's own, and the child's calls are raw traps.
// Where a signal's bit lies in the kernel's set.
struct SignalBit {
  std::size_t word;
  unsigned long mask;
};
constexpr SignalBit signal_bit(int signal) noexcept {
  constexpr unsigned word_bits = 8 * sizeof(unsigned long);
  const auto bit = static_cast<unsigned>(signal - 1);
  return {bit / word_bits, 1UL << (bit % word_bits)};
}

void exchange_mask(const KernelSigset *set, KernelSigset *old) noexcept {
  sigset_t wanted;
  sigset_t previous;
  sigemptyset(&wanted);
  for (int signal = 1; signal <= child_syscall::kSignals; ++signal) {
    const SignalBit bit = signal_bit(signal);
    if ((set->bits[bit.word] & bit.mask) != 0) {
      sigaddset(&wanted, signal);
    }
  }
  pthread_sigmask(SIG_SETMASK, &wanted, &previous);
  if (old == nullptr) {
    return;
  }
  *old = KernelSigset{};
  for (int signal = 1; signal <= child_syscall::kSignals; ++signal) {
    if (sigismember(&previous, signal) == 1) {
      const SignalBit bit = signal_bit(signal);
      old->bits[bit.word] |= bit.mask;
    }
  }
}
#else
// The whole mask, the C library's own signals included (which its
// sigprocmask will not block), through the kernel's call, so that the old
// mask comes back bit for bit; on success it leaves errno alone.
void exchange_mask(const KernelSigset *set, KernelSigset *old) noexcept {
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, set, old, sizeof(KernelSigset));
}
#endif

// -1 with errno when no child could be made.
pid_t create_child(ChildArgs &args) noexcept {
#if KELMAR_CHILD_SHARES_MEMORY
  alignas(16) unsigned char stack[kChildStackBytes];  // NOLINT(*-avoid-c-arrays)
  void *const stack_top = stack + sizeof stack;       // every stack here grows down
  long result =
      child_syscall::clone_vfork(CLONE_VM | CLONE_VFORK | SIGCHLD, stack_top, run_child, &args);
  if (result == -EPERM || result == -ENOSYS) {
    // A sandbox (a seccomp filter) that refuses a child sharing memory
    // without being a thread: this call's child is a copy instead, made by
    // the same trap without CLONE_VM, so that no pthread_atfork handler
    // runs either. It runs on its own copy of the stack above.
    result = child_syscall::clone_vfork(SIGCHLD, stack_top, run_child, &args);
  }
  if (result < 0) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return static_cast<pid_t>(result);
#else
  const pid_t pid = fork();
  if (pid == 0) {
    run_child(&args);
  }
  return pid;
#endif
}

}  // namespace

// A signal sent to the caller's process group (Ctrl-C, a terminal resize, a
// service manager stopping the service) must not run the caller's handler
// in the child, where a handler that calls exit() would run the caller's
// atexit handlers and flush its buffers, and where any handler would write
// the caller's memory. So every signal is blocked across the creation, until
// the child has reset its handlers; the parent gets its mask back as soon as
// the creation returns.
pid_t start_child(const RedirectPlan &plan, char *const argv[]) noexcept {
  ChildArgs args{};
  for (std::size_t i = 0; i < plan.count; ++i) {
    args.steps[i] = plan.steps[i];
  }
  args.step_count = plan.count;
  args.argv = argv;
  args.envp = environ;
  KernelSigset every_signal{};
  std::fill(std::begin(every_signal.bits), std::end(every_signal.bits), ~0UL);
  exchange_mask(&every_signal, &args.caller_mask);
  const pid_t pid = create_child(args);
  exchange_mask(&args.caller_mask, nullptr);
  return pid;
}

}  // namespace kelmar
