// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// AArch64, after the kernel's asm-generic/unistd.h and asm/signal.h (which
// defines SA_RESTORER, so the action has a restorer) and the AAPCS64.
// Included by child_syscall.h alone.
#ifndef KELMAR_SRC_EXEC_ARCH_AARCH64_H
#define KELMAR_SRC_EXEC_ARCH_AARCH64_H

#define KELMAR_ARCH_SHARES_MEMORY 1  // NOLINT(cppcoreguidelines-macro-usage): for #if

namespace kelmar::child_syscall {

inline constexpr int kSignals = 64;  // _NSIG
struct KernelSigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  SignalSet<kSignals> mask;
};
inline constexpr long kDuplicate = SYS_dup3;  // the generic table has no dup2

// Number in x8, arguments in x0 to x3, the result in x0 (-4095 to -1 for a
// failure); the trap changes no other register.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a0;
  register long x1 __asm__("x1") = a1;
  register long x2 __asm__("x2") = a2;
  register long x3 __asm__("x3") = a3;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}

// clone(flags, stack, parent_tid, tls, child_tid): the tid and tls
// arguments are read only under flags not passed here. The child starts on
// `stack_top` (16-byte aligned, as sp must be) and never returns (brk would
// stop it). The child's pid, or -errno.
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  register long x8 __asm__("x8") = SYS_clone;
  register unsigned long x0 __asm__("x0") = flags;
  register void *x1 __asm__("x1") = stack_top;
  register long x2 __asm__("x2") = 0;
  register long x3 __asm__("x3") = 0;
  register long x4 __asm__("x4") = 0;
  __asm__ volatile(
      "svc 0\n\t"
      "cbnz x0, 1f\n\t"
      "mov x0, %[arg]\n\t"
      "blr %[child]\n\t"
      "brk #0\n"
      "1:"
      : "+r"(x0)
      : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), [child] "r"(child), [arg] "r"(child_arg)
      : "x30", "memory");
  return static_cast<long>(x0);
}

}  // namespace kelmar::child_syscall

#endif
