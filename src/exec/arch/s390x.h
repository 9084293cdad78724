// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// s390x (64-bit z/Architecture), after the kernel's asm/unistd_64.h and
// asm/signal.h (SA_RESTORER: the action has a restorer) and the s390x ELF
// ABI supplement. Included by child_syscall.h alone.
//
// Its traps: svc 0 takes the number in r1 (svc's own operand holds only
// numbers below 256), arguments in r2 to r6 and the result in r2 (-4095 to
// -1 for a failure); every other register is kept. r6 and r7 are saved
// registers in the ABI: with at most four arguments here, r6 is never
// loaded. clone takes the stack first (CLONE_BACKWARDS2). A callee saves
// its registers into the 160-byte area at its caller's stack pointer, so
// the child starts 160 bytes below the top of its buffer, with a null back
// chain.
#ifndef KELMAR_SRC_EXEC_ARCH_S390X_H
#define KELMAR_SRC_EXEC_ARCH_S390X_H

#define KELMAR_ARCH_SHARES_MEMORY 1  // NOLINT(cppcoreguidelines-macro-usage): for #if

namespace kelmar::child_syscall {

inline constexpr int kSignals = 64;  // _NSIG
struct KernelSigaction {
  unsigned long handler;
  unsigned long flags;
  unsigned long restorer;
  SignalSet<kSignals> mask;
};
inline constexpr long kDuplicate = SYS_dup2;

[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  register long r1 __asm__("r1") = number;
  register long r2 __asm__("r2") = a0;
  register long r3 __asm__("r3") = a1;
  register long r4 __asm__("r4") = a2;
  register long r5 __asm__("r5") = a3;
  __asm__ volatile("svc 0" : "+r"(r2) : "r"(r1), "r"(r3), "r"(r4), "r"(r5) : "memory");
  return r2;
}

// clone(stack, flags, parent_tid, child_tid, tls): the tid and tls
// arguments are read only under flags not passed here. The child's
// function and argument sit in r8 and r9, which the trap keeps. It never
// returns (the invalid opcode 0 would stop it). The child's pid, or -errno.
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  auto *const frame = static_cast<unsigned long *>(stack_top) - 160 / sizeof(unsigned long);
  frame[0] = 0;  // the back chain ends here
  register long r1 __asm__("r1") = SYS_clone;
  register void *r2 __asm__("r2") = frame;
  register unsigned long r3 __asm__("r3") = flags;
  register long r4 __asm__("r4") = 0;
  register long r5 __asm__("r5") = 0;
  register ChildFunction r8 __asm__("r8") = child;
  register void *r9 __asm__("r9") = child_arg;
  __asm__ volatile(
      "svc 0\n\t"
      "ltgr %%r2, %%r2\n\t"
      "jnz 1f\n\t"
      "lgr %%r2, %%r9\n\t"
      "basr %%r14, %%r8\n\t"
      ".short 0\n"
      "1:"
      : "+r"(r2)
      : "r"(r1), "r"(r3), "r"(r4), "r"(r5), "r"(r8), "r"(r9)
      : "r14", "cc", "memory");
  return reinterpret_cast<long>(r2);  // NOLINT(*-reinterpret-cast)
}

}  // namespace kelmar::child_syscall

#endif
