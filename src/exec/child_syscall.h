// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// System calls for a child that runs on its parent's memory.
//
// Between clone(CLONE_VM | CLONE_VFORK) and execve the child shares the
// caller's memory, its thread pointer included, so errno there is the
// calling thread's errno, and the C library's own wrappers may take locks
// the caller's other threads hold (musl's sigaction takes one). syscall()
// is no way out: it sets errno on failure. So on the architectures written
// out here the child traps into the kernel itself, and a failure is only a
// negative return value. Elsewhere KELMAR_CHILD_SHARES_MEMORY is 0 and the
// child is a forked copy, for which the C library's calls are safe.
#ifndef KELMAR_SRC_EXEC_CHILD_SYSCALL_H
#define KELMAR_SRC_EXEC_CHILD_SYSCALL_H

#include <sys/syscall.h>

#include <csignal>

// Everything the shared-memory child runs. No sanitizer or profiler hook
// may run there: each writes its runtime's state, which is the caller's
// (ASan once printed into the caller's redirected error file, and TSan lost
// the caller's handler). The helpers carry the same set so that compilers
// inline them into the child, as they do not across differing sanitizer
// attributes.
#define KELMAR_UNINSTRUMENTED                                                           \
  __attribute__((no_sanitize("address", "thread", "undefined"), no_instrument_function, \
                 no_profile_instrument_function))

#ifndef KELMAR_CHILD_SHARES_MEMORY  // -DKELMAR_CHILD_SHARES_MEMORY=0 builds the forked child
#if defined(__x86_64__) || defined(__aarch64__) || (defined(__arm__) && defined(__ARM_EABI__))
#define KELMAR_CHILD_SHARES_MEMORY 1  // NOLINT(cppcoreguidelines-macro-usage): for #if
#else
#define KELMAR_CHILD_SHARES_MEMORY 0  // NOLINT(cppcoreguidelines-macro-usage)
#endif
#endif

// ThreadSanitizer's clone() interceptor takes every clone for a fork and runs
// its after-fork bookkeeping in the child, which on shared memory is the
// caller's (the caller then dies at its next pthread_create). Under it the
// child is forked, through the interceptor it does know.
#if defined(__SANITIZE_THREAD__)
#define KELMAR_THREAD_SANITIZER 1  // NOLINT(cppcoreguidelines-macro-usage)
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELMAR_THREAD_SANITIZER 1  // NOLINT(cppcoreguidelines-macro-usage)
#endif
#endif
#ifndef KELMAR_THREAD_SANITIZER
#define KELMAR_THREAD_SANITIZER 0  // NOLINT(cppcoreguidelines-macro-usage): for #if
#endif

namespace kelmar::child_syscall {

// The kernel's signal set, which rt_sigprocmask and rt_sigaction take by
// size (64 signals; 128 on MIPS). The C library's sigset_t is larger on
// glibc, and musl's sigprocmask leaves its own signals (32 to 34) out of the
// old mask it returns; this one holds the mask bit for bit.
inline constexpr int kSignals = NSIG - 1;
struct KernelSigset {
  unsigned long bits[kSignals / (8 * sizeof(unsigned long))];  // NOLINT(*-avoid-c-arrays)
};

#if KELMAR_CHILD_SHARES_MEMORY

// The kernel's struct sigaction for rt_sigaction on x86-64, ARM and AArch64.
// Only the handler is read, and a reset writes zeros after it, so a kernel
// without sa_restorer reads the same action.
struct KernelSigaction {
  unsigned long handler;  // 0 is SIG_DFL and 1 SIG_IGN on every Linux
  unsigned long flags;
  unsigned long restorer;
  KernelSigset mask;
};
inline constexpr unsigned long kDefaultAction = 0;
inline constexpr unsigned long kIgnoreAction = 1;

// One system call with up to four arguments; a failure is -errno.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline long call(long number, long a0 = 0, long a1 = 0,
                                                              long a2 = 0, long a3 = 0) noexcept {
#if defined(__x86_64__)
  long result = 0;
  register long r10 __asm__("r10") = a3;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a0), "S"(a1), "d"(a2), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a0;
  register long x1 __asm__("x1") = a1;
  register long x2 __asm__("x2") = a2;
  register long x3 __asm__("x3") = a3;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
#elif defined(__thumb__)
  // Thumb code keeps its frame pointer in r7, where EABI wants the number:
  // r7 is saved, loaded and put back around the trap.
  register long r0 __asm__("r0") = a0;
  register long r1 __asm__("r1") = a1;
  register long r2 __asm__("r2") = a2;
  register long r3 __asm__("r3") = a3;
  long saved_r7 = 0;
  __asm__ volatile("mov %[saved], r7\n\tmov r7, %[number]\n\tsvc 0\n\tmov r7, %[saved]"
                   : "+r"(r0), [saved] "=&r"(saved_r7)
                   : [number] "r"(number), "r"(r1), "r"(r2), "r"(r3)
                   : "memory");
  return r0;
#else
  register long r7 __asm__("r7") = number;
  register long r0 __asm__("r0") = a0;
  register long r1 __asm__("r1") = a1;
  register long r2 __asm__("r2") = a2;
  register long r3 __asm__("r3") = a3;
  __asm__ volatile("svc 0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2), "r"(r3) : "memory");
  return r0;
#endif
}

template <typename T>
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline long arg(T *pointer) noexcept {
  return reinterpret_cast<long>(pointer);  // NOLINT(*-reinterpret-cast)
}

#endif  // KELMAR_CHILD_SHARES_MEMORY

}  // namespace kelmar::child_syscall

#endif
