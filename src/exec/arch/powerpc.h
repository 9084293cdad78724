// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// PowerPC: 64-bit little-endian (ELFv2) and 32-bit (System V), which share
// the kernel's calling convention and asm/signal.h, after asm/unistd.h and
// Documentation/powerpc/syscall64-abi.rst (sc, not scv). Included by
// child_syscall.h alone.
//
// Its traps: a failed call sets CR0.SO and leaves a positive errno in r3.
// The trap may change r0, r4 to r12, CTR, XER and CR0, CR1 and CR5 to CR7.
// A callee stores its return address in its caller's frame (at 16 on
// ELFv2, at 4 on 32-bit), so the child starts below a frame of its own in
// its buffer, with a null back chain.
#ifndef KELMAR_SRC_EXEC_ARCH_POWERPC_H
#define KELMAR_SRC_EXEC_ARCH_POWERPC_H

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

#define KELMAR_POWERPC_TRAP_CLOBBERS /* NOLINT(cppcoreguidelines-macro-usage) */ \
  "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "cr1", "cr5", "cr6", "cr7", "memory"

// Number in r0, arguments in r3 to r6, the result in r3.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  register long r0 __asm__("r0") = number;
  register long r3 __asm__("r3") = a0;
  register long r4 __asm__("r4") = a1;
  register long r5 __asm__("r5") = a2;
  register long r6 __asm__("r6") = a3;
  __asm__ volatile("sc\n\tbns+ 1f\n\tneg %1, %1\n1:"
                   : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6)
                   :
                   : KELMAR_POWERPC_TRAP_CLOBBERS);
  return r3;
}

// clone(flags, stack, parent_tid, tls, child_tid) (CLONE_BACKWARDS): the
// tid and tls arguments are read only under flags not passed here. The trap
// keeps no register that a caller need not save itself, and saved ones
// would have GCC at -Os restore them through libgcc's _restgpr routines, so
// the child's function and argument wait on its own stack, past its first
// frame, and the child loads them from there. It calls the function through
// CTR with its address in r12 as well, where an ELFv2 function's global
// entry computes its TOC from, and never returns (trap would stop it). The
// child's pid, or -errno.
#if defined(__powerpc64__)
#define KELMAR_POWERPC_LOAD_CHILD "ld 12, 32(1)\n\tld 3, 40(1)\n\t"  // NOLINT(*-macro-usage)
#else
#define KELMAR_POWERPC_LOAD_CHILD "lwz 12, 16(1)\n\tlwz 3, 20(1)\n\t"  // NOLINT(*-macro-usage)
#endif
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  auto *const frame = static_cast<unsigned long *>(stack_top) - 8;  // 64 bytes, or 32
  frame[0] = 0;                                                     // the back chain ends here
  frame[4] = reinterpret_cast<unsigned long>(child);                // NOLINT(*-reinterpret-cast)
  frame[5] = reinterpret_cast<unsigned long>(child_arg);            // NOLINT(*-reinterpret-cast)
  register long r0 __asm__("r0") = SYS_clone;
  register unsigned long r3 __asm__("r3") = flags;
  register void *r4 __asm__("r4") = frame;
  register long r5 __asm__("r5") = 0;
  register long r6 __asm__("r6") = 0;
  __asm__ volatile(
      "sc\n\t"
      "bns+ 1f\n\t"
      "neg %1, %1\n\t"  // an error: r3 is a positive errno
      "b 2f\n"
      "1:\n\t"
      "cmpwi %1, 0\n\t"
      "bne 2f\n\t"  // the caller: r3 is the child's pid
      KELMAR_POWERPC_LOAD_CHILD
      "mtctr 12\n\t"
      "bctrl\n\t"
      "trap\n"
      "2:"
      : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6)
      :
      : "lr", KELMAR_POWERPC_TRAP_CLOBBERS);
  return static_cast<long>(r3);
}

#undef KELMAR_POWERPC_LOAD_CHILD
#undef KELMAR_POWERPC_TRAP_CLOBBERS

}  // namespace kelmar::child_syscall

#endif
