// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// What the child needs of its architecture, picked here and nowhere else.
//
// Between clone(CLONE_VM | CLONE_VFORK) and execve the child shares the
// caller's memory, its thread pointer included, so errno there is the
// calling thread's errno, and the C library's own wrappers may take locks
// the caller's other threads hold (musl's sigaction takes one). syscall()
// is no way out: it sets errno on failure, and clone() is an interposable
// symbol (a preloaded one, a sanitizer's interceptor) whose wrapper would run
// in the child. So each architecture's file in arch/ gives, for that
// architecture alone:
//   kSignals           the kernel's _NSIG: the signal set rt_sigprocmask and
//                      rt_sigaction take is kSignals / 8 bytes;
//   KernelSigaction    the kernel's struct sigaction for rt_sigaction;
//   kDuplicate         dup2's number, or dup3's where the kernel has no dup2;
//   call()             one system call with up to four arguments, whose
//                      failure is only a negative errno;
//   clone_vfork()      the child's creation: the clone trap, and in the child
//                      a call of the child's function on its own stack.
// Any other architecture, and x32, gets arch/generic.h: a forked child whose
// calls are the C library's, which a copy may make.
#ifndef KELMAR_SRC_EXEC_CHILD_SYSCALL_H
#define KELMAR_SRC_EXEC_CHILD_SYSCALL_H

#include <sys/syscall.h>

#include <csignal>

// Everything the shared-memory child runs. No sanitizer, profiler or
// coverage hook may run there: each writes its runtime's state, which is
// the caller's (ASan once printed into the caller's redirected error file,
// TSan lost the caller's handler, an inline coverage counter is a store into
// the library's data, and SafeStack moves the calling thread's unsafe-stack
// pointer). clang takes more sanitizer names than GCC, which refuses the ones
// it does not know, and clang's no_sanitize("thread") still calls TSan's
// function entry and exit hooks: disable_sanitizer_instrumentation drops
// them. no_builtin keeps clang from turning a zeroing loop into memset
// through the PLT. The helpers carry the same set so that compilers inline
// them into the child, as they do not across differing attributes.
#if defined(__clang__)
#define KELMAR_SANITIZER_NAMES \
  "address", "hwaddress", "memory", "thread", "undefined", "safe-stack", "coverage"
#else
#define KELMAR_SANITIZER_NAMES "address", "thread", "undefined"
#endif
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define KELMAR_NO_SANITIZER_AT_ALL disable_sanitizer_instrumentation,
#endif
#if __has_attribute(no_sanitize_coverage)  // GCC's -fsanitize-coverage=trace-pc
#define KELMAR_NO_COVERAGE no_sanitize_coverage,
#endif
#if __has_attribute(no_builtin)
#define KELMAR_NO_BUILTIN no_builtin,
#endif
#if __has_attribute(no_stack_protector)  // a failed canary check would call the C library
#define KELMAR_NO_STACK_PROTECTOR no_stack_protector,
#endif
#endif
#ifndef KELMAR_NO_STACK_PROTECTOR
#define KELMAR_NO_STACK_PROTECTOR
#endif
#ifndef KELMAR_NO_SANITIZER_AT_ALL
#define KELMAR_NO_SANITIZER_AT_ALL
#endif
#ifndef KELMAR_NO_COVERAGE
#define KELMAR_NO_COVERAGE
#endif
#ifndef KELMAR_NO_BUILTIN
#define KELMAR_NO_BUILTIN
#endif
#define KELMAR_UNINSTRUMENTED                                                    \
  __attribute__((no_sanitize(KELMAR_SANITIZER_NAMES),                            \
                 KELMAR_NO_SANITIZER_AT_ALL KELMAR_NO_COVERAGE KELMAR_NO_BUILTIN \
                     KELMAR_NO_STACK_PROTECTOR no_instrument_function,           \
                 no_profile_instrument_function))

namespace kelmar::child_syscall {

// A kernel signal set of `Signals` bits, which rt_sigprocmask and
// rt_sigaction take by size. The C library's sigset_t is larger on glibc,
// and musl's sigprocmask leaves its own signals (32 to 34) out of the old
// mask it returns; this one holds the mask bit for bit.
// What the child's creation calls in the child, and never returns from.
using ChildFunction = void (*)(void *);

template <int Signals>
struct SignalSet {
  unsigned long bits[Signals / (8 * sizeof(unsigned long))];  // NOLINT(*-avoid-c-arrays)
};

}  // namespace kelmar::child_syscall

// NOLINTBEGIN(cppcoreguidelines-macro-usage): one choice, for the #if below
#if defined(__x86_64__) && !defined(__ILP32__)
#include "arch/x86_64.h"
#elif defined(__i386__)
#include "arch/i386.h"
#elif defined(__aarch64__)
#include "arch/aarch64.h"
#elif defined(__arm__) && defined(__ARM_EABI__)
#include "arch/arm.h"
#elif defined(__riscv) && __riscv_xlen == 64
#include "arch/riscv64.h"
// 64-bit ELFv1 (big-endian glibc's default) is left out: there a function
// pointer is the address of a descriptor, not of code, so the trap's call
// through CTR would jump into data, and a callee may store its arguments in
// the parameter area its caller's frame must have, 48 to 112 bytes above
// the stack pointer: past the child's 64-byte frame and out of its buffer.
#elif defined(__powerpc__) && (!defined(__powerpc64__) || (defined(_CALL_ELF) && _CALL_ELF == 2))
#include "arch/powerpc.h"
#elif defined(__s390x__)
#include "arch/s390x.h"
// _ABIO32 is the value _MIPS_SIM takes under o32, and glibc's <sgidefs.h>
// (included above) defines it under n32 and n64 too: _MIPS_SIM tells them
// apart. Only GCC's code for the file is proven: clang's (Zig's musl
// build) ran the caller's handlers in children and reached the trap's
// break, so a clang build forks until its code is found right.
#elif defined(__mips__) && defined(_MIPS_SIM) && _MIPS_SIM == _ABIO32 && !defined(__clang__)
#include "arch/mips.h"
#else
#include "arch/generic.h"
#endif
// -DKELMAR_CHILD_SHARES_MEMORY=0 builds the forked child where a file gives
// the shared one.
#ifndef KELMAR_CHILD_SHARES_MEMORY
#define KELMAR_CHILD_SHARES_MEMORY KELMAR_ARCH_SHARES_MEMORY
#endif

// ThreadSanitizer takes every clone for a fork and runs its after-fork
// bookkeeping in the child; the library's own clone keeps it out, but TSan
// also catches every handled signal itself and runs the caller's handler
// later, from its own interceptors (see start_child). Under it the mask goes
// through the C library.
#if defined(__SANITIZE_THREAD__)
#define KELMAR_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELMAR_THREAD_SANITIZER 1
#endif
#endif
#ifndef KELMAR_THREAD_SANITIZER
#define KELMAR_THREAD_SANITIZER 0
#endif
// NOLINTEND(cppcoreguidelines-macro-usage)

namespace kelmar::child_syscall {

using KernelSigset = SignalSet<kSignals>;
inline constexpr unsigned long kDefaultAction = 0;  // SIG_DFL, on every Linux
inline constexpr unsigned long kIgnoreAction = 1;   // SIG_IGN
// The C library must know no signal the kernel's set leaves out.
static_assert(kSignals >= NSIG - 1, "the kernel's _NSIG for this architecture is wrong");

template <typename T>
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED inline long arg(T *pointer) noexcept {
  return reinterpret_cast<long>(pointer);  // NOLINT(*-reinterpret-cast)
}

}  // namespace kelmar::child_syscall

#endif
