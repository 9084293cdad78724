// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// x86-64 (not x32), after the System V AMD64 psABI (A.2, the kernel's
// calling convention) and the kernel's asm/signal.h and asm/unistd_64.h.
// Included by child_syscall.h alone.
#ifndef KELMAR_SRC_EXEC_ARCH_X86_64_H
#define KELMAR_SRC_EXEC_ARCH_X86_64_H

#define KELMAR_ARCH_SHARES_MEMORY 1  // NOLINT(cppcoreguidelines-macro-usage): for #if

namespace kelmar::child_syscall {

inline constexpr int kSignals = 64;  // _NSIG
struct KernelSigaction {
  unsigned long handler;  // 0 is SIG_DFL and 1 SIG_IGN
  unsigned long flags;
  unsigned long restorer;
  SignalSet<kSignals> mask;
};
inline constexpr long kDuplicate = SYS_dup2;

// Number in rax, arguments in rdi, rsi, rdx and r10 (not rcx: the trap
// itself overwrites rcx and r11); a failure is -4095 to -1.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  long result = 0;
  register long r10 __asm__("r10") = a3;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a0), "S"(a1), "d"(a2), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
}

// clone(flags, stack, parent_tid, child_tid, tls): the tid and tls arguments
// are read only under flags not passed here. The child starts on
// `stack_top`, 16-byte aligned, so that after the call's return address the
// child's function sees the alignment the ABI promises it. It never returns
// (ud2 would stop it if it did). The child's pid, or -errno.
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  long result = SYS_clone;
  register long r10 __asm__("r10") = 0;
  register long r8 __asm__("r8") = 0;
  __asm__ volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "mov %[arg], %%rdi\n\t"
      "call *%[child]\n\t"
      "ud2\n"
      "1:"
      : "+a"(result)
      : "D"(flags), "S"(stack_top), "d"(0L), "r"(r10),
        "r"(r8), [child] "r"(child), [arg] "r"(child_arg)
      : "rcx", "r11", "memory");
  return result;
}

}  // namespace kelmar::child_syscall

#endif
