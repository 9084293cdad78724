// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// 32-bit ARM EABI (ARM mode, Thumb-2 and Thumb-1), after the kernel's
// asm/unistd.h and asm/signal.h (SA_RESTORER: the action has a restorer)
// and the AAPCS. Included by child_syscall.h alone.
//
// The EABI trap takes its number in r7, which Thumb code keeps as its frame
// pointer: r7 is saved, loaded and put back around each trap, never named
// as an operand. Thumb-1 (ARMv5TE armel built with -mthumb) has only the
// flag-setting form of a move between low registers, so every asm here says
// it changes the flags ("cc").
#ifndef KELMAR_SRC_EXEC_ARCH_ARM_H
#define KELMAR_SRC_EXEC_ARCH_ARM_H

#define KELMAR_ARCH_SHARES_MEMORY 1  // NOLINT(cppcoreguidelines-macro-usage): for #if

// The permanently undefined instruction (udf), in the code's own set.
#if defined(__thumb__)
#define KELMAR_ARM_UNDEFINED ".inst.n 0xdeff"  // NOLINT(cppcoreguidelines-macro-usage)
#else
#define KELMAR_ARM_UNDEFINED ".inst 0xe7f000f0"  // NOLINT(cppcoreguidelines-macro-usage)
#endif

namespace kelmar::child_syscall {

inline constexpr int kSignals = 64;  // _NSIG
struct KernelSigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  SignalSet<kSignals> mask;
};
inline constexpr long kDuplicate = SYS_dup2;

// Arguments in r0 to r3, the result in r0 (-4095 to -1 for a failure).
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  register long r0 __asm__("r0") = a0;
  register long r1 __asm__("r1") = a1;
  register long r2 __asm__("r2") = a2;
  register long r3 __asm__("r3") = a3;
  long saved_r7 = 0;
  __asm__ volatile("mov %[saved], r7\n\tmov r7, %[number]\n\tsvc 0\n\tmov r7, %[saved]"
                   : "+r"(r0), [saved] "=&r"(saved_r7)
                   : [number] "r"(number), "r"(r1), "r"(r2), "r"(r3)
                   : "cc", "memory");
  return r0;
}

// clone(flags, stack, parent_tid, tls, child_tid): the tid and tls
// arguments are read only under flags not passed here. The child's function
// and argument sit in r4 and r5, which the trap keeps and which are not r7;
// the child starts on `stack_top` (8-byte aligned, as the AAPCS wants at a
// call) and never returns (the permanently undefined instruction would stop
// it). The child's pid, or -errno.
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  register unsigned long r0 __asm__("r0") = flags;
  register void *r1 __asm__("r1") = stack_top;
  register long r2 __asm__("r2") = 0;
  register long r3 __asm__("r3") = 0;
  register ChildFunction r4 __asm__("r4") = child;
  register void *r5 __asm__("r5") = child_arg;
  long saved_r7 = 0;
  __asm__ volatile(
      "mov %[saved], r7\n\t"
      "mov r7, %[number]\n\t"
      "svc 0\n\t"
      "mov r7, %[saved]\n\t"
      "cmp r0, #0\n\t"
      "bne 1f\n\t"
      "mov r0, r5\n\t"
      "blx r4\n\t" KELMAR_ARM_UNDEFINED
      "\n"
      "1:"
      : "+r"(r0), [saved] "=&r"(saved_r7)
      : [number] "r"(SYS_clone), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
      : "cc", "lr", "memory");
  return static_cast<long>(r0);
}

}  // namespace kelmar::child_syscall

#endif
