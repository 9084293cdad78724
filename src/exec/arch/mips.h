// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// 32-bit MIPS, o32, either byte order, after the kernel's asm/unistd.h
// (o32 numbers start at 4000), asm/signal.h and the o32 ABI.
// Included by child_syscall.h alone.
//
// Its traps: the kernel knows 128 signals (_NSIG), so the set is 16 bytes,
// not the C library's NSIG - 1 = 127 bits rounded down, which
// rt_sigprocmask refuses with EINVAL. The action has its flags first, then
// the handler, then the set, and no restorer. A failed call sets a3 and
// leaves a positive errno in v0. The number goes into v0 right before the
// trap, as a restarted call is re-executed from there.
#ifndef KELMAR_SRC_EXEC_ARCH_MIPS_H
#define KELMAR_SRC_EXEC_ARCH_MIPS_H

#define KELMAR_ARCH_SHARES_MEMORY 1  // NOLINT(cppcoreguidelines-macro-usage): for #if

namespace kelmar::child_syscall {

inline constexpr int kSignals = 128;  // _NSIG
struct KernelSigaction {
  unsigned long flags;  // unsigned int in the kernel's header: the same 4 bytes on o32
  unsigned long handler;
  SignalSet<kSignals> mask;
};
inline constexpr long kDuplicate = SYS_dup2;

// Registers the trap may change besides v0 and a3 (the kernel's and
// musl's o32 convention: at, v1, t0 to t9, hi and lo).
#define KELMAR_MIPS_TRAP_CLOBBERS /* NOLINT(cppcoreguidelines-macro-usage) */                 \
  "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo", \
      "memory"

// Arguments in a0 to a3, the result in v0.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  register long r4 __asm__("$4") = a0;
  register long r5 __asm__("$5") = a1;
  register long r6 __asm__("$6") = a2;
  register long r7 __asm__("$7") = a3;
  register long r2 __asm__("$2");
  __asm__ volatile("addu $2, $0, %2\n\tsyscall"
                   : "=&r"(r2), "+r"(r7)
                   : "r"(number), "r"(r4), "r"(r5), "r"(r6)
                   : KELMAR_MIPS_TRAP_CLOBBERS);
  return r7 != 0 ? -r2 : r2;
}

// clone(flags, stack, parent_tid, tls, child_tid) (CLONE_BACKWARDS; the
// fifth would be on the stack): the tid and tls arguments are read only
// under flags not passed here. The child's function and argument sit in s0
// and s1, which the trap keeps. o32 lets a callee store its four argument
// registers in the 16 bytes above its stack pointer, so the child starts 16
// bytes below `stack_top`, inside its buffer; position-independent code
// wants the callee's address in t9. The child never returns (break would
// stop it). The child's pid, or -errno.
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  register unsigned long r4 __asm__("$4") = flags;
  register void *r5 __asm__("$5") = static_cast<unsigned char *>(stack_top) - 16;
  register long r6 __asm__("$6") = 0;
  register long r7 __asm__("$7") = 0;
  register ChildFunction s0 __asm__("$16") = child;
  register void *s1 __asm__("$17") = child_arg;
  register long r2 __asm__("$2");
  __asm__ volatile(
      ".set push\n\t"
      ".set noreorder\n\t"
      "addu $2, $0, %[number]\n\t"
      "syscall\n\t"
      "bnez $7, 1f\n\t"  // an error: v0 is a positive errno
      "nop\n\t"
      "bnez $2, 2f\n\t"  // the caller: v0 is the child's pid
      "nop\n\t"
      "move $4, $17\n\t"
      "move $25, $16\n\t"
      "jalr $25\n\t"
      "nop\n\t"
      "break\n"
      "1:\n\t"
      "subu $2, $0, $2\n"
      "2:\n\t"
      ".set pop"
      : "=&r"(r2), "+r"(r7)
      : [number] "r"(SYS_clone), "r"(r4), "r"(r5), "r"(r6), "r"(s0), "r"(s1)
      : "$31", KELMAR_MIPS_TRAP_CLOBBERS);
  return r2;
}

#undef KELMAR_MIPS_TRAP_CLOBBERS

}  // namespace kelmar::child_syscall

#endif
