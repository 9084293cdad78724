// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// 64-bit RISC-V, after the kernel's asm-generic/unistd.h and
// asm-generic/signal.h (no SA_RESTORER, so the action has no restorer) and
// the RISC-V ELF psABI. Included by child_syscall.h alone.
#ifndef KELMAR_SRC_EXEC_ARCH_RISCV64_H
#define KELMAR_SRC_EXEC_ARCH_RISCV64_H

#define KELMAR_ARCH_SHARES_MEMORY 1  // NOLINT(cppcoreguidelines-macro-usage): for #if

namespace kelmar::child_syscall {

inline constexpr int kSignals = 64;  // _NSIG
struct KernelSigaction {
  unsigned long handler;
  unsigned long flags;
  SignalSet<kSignals> mask;
};
inline constexpr long kDuplicate = SYS_dup3;  // the generic table has no dup2

// ecall: number in a7, arguments in a0 to a3, the result in a0 (-4095 to
// -1 for a failure); the trap changes no other register.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  register long a7_ __asm__("a7") = number;
  register long a0_ __asm__("a0") = a0;
  register long a1_ __asm__("a1") = a1;
  register long a2_ __asm__("a2") = a2;
  register long a3_ __asm__("a3") = a3;
  __asm__ volatile("ecall" : "+r"(a0_) : "r"(a7_), "r"(a1_), "r"(a2_), "r"(a3_) : "memory");
  return a0_;
}

// clone(flags, stack, parent_tid, tls, child_tid): the tid and tls
// arguments are read only under flags not passed here. The child starts on
// `stack_top` (16-byte aligned, as the psABI wants) and never returns
// (unimp would stop it). The child's pid, or -errno.
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  register long a7_ __asm__("a7") = SYS_clone;
  register unsigned long a0_ __asm__("a0") = flags;
  register void *a1_ __asm__("a1") = stack_top;
  register long a2_ __asm__("a2") = 0;
  register long a3_ __asm__("a3") = 0;
  register long a4_ __asm__("a4") = 0;
  __asm__ volatile(
      "ecall\n\t"
      "bnez a0, 1f\n\t"
      "mv a0, %[arg]\n\t"
      "jalr %[child]\n\t"
      "unimp\n"
      "1:"
      : "+r"(a0_)
      : "r"(a7_), "r"(a1_), "r"(a2_), "r"(a3_), "r"(a4_), [child] "r"(child), [arg] "r"(child_arg)
      : "ra", "memory");
  return static_cast<long>(a0_);
}

}  // namespace kelmar::child_syscall

#endif
