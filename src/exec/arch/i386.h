// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// i386, after the kernel's asm/unistd_32.h and the struct sigaction that
// rt_sigaction takes (the kernel's own, not asm/signal.h's older one, whose
// mask comes before the flags: that one is for the old sigaction call), and
// the i386 System V ABI. Included by child_syscall.h alone.
//
// Traps go through the vDSO's __kernel_vsyscall, whose address glibc and
// musl both keep at %gs:0x10 (the thread's sysinfo word), as they make their
// own calls: int $0x80 costs many times more on a 64-bit kernel. ebx, the
// first argument, is also the PIC register, so the asm never names it as an
// operand: the argument goes through another register and ebx is put back.
#ifndef KELMAR_SRC_EXEC_ARCH_I386_H
#define KELMAR_SRC_EXEC_ARCH_I386_H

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

// Number in eax, arguments in ebx, ecx, edx and esi, the result in eax
// (-4095 to -1 for a failure); the vDSO keeps every other register.
[[gnu::always_inline]] KELMAR_UNINSTRUMENTED static inline long call(long number, long a0 = 0,
                                                                     long a1 = 0, long a2 = 0,
                                                                     long a3 = 0) noexcept {
  long result = number;
  __asm__ volatile("xchg %%edi, %%ebx\n\tcall *%%gs:0x10\n\txchg %%edi, %%ebx"
                   : "+a"(result)
                   : "D"(a0), "c"(a1), "d"(a2), "S"(a3)
                   : "memory");
  return result;
}

// clone(flags, stack, parent_tid, tls, child_tid) (CLONE_BACKWARDS). The
// vDSO's return path pops what it pushed off the stack the trap returns
// on, so a child started on a new stack would return into nothing: the
// stack passed is 0, the child returns on the caller's own (it only reads
// there, the caller being stopped until execve), and then moves itself to
// `stack_top`. The tid and tls arguments are read only under flags not
// passed here, so their registers (edx, esi, edi) carry the child's
// function, stack and argument across the trap. 16-byte aligned at the
// call, as the ABI wants; the child never returns (ud2 would stop it). The
// child's pid, or -errno.
[[gnu::noinline, maybe_unused]] KELMAR_UNINSTRUMENTED static long clone_vfork(
    unsigned long flags, void *stack_top, ChildFunction child, void *child_arg) noexcept {
  long result = static_cast<long>(flags);
  __asm__ volatile(
      "push %%ebx\n\t"
      "mov %%eax, %%ebx\n\t"
      "mov %[number], %%eax\n\t"
      "call *%%gs:0x10\n\t"
      "pop %%ebx\n\t"
      "test %%eax, %%eax\n\t"
      "jnz 1f\n\t"
      "mov %%esi, %%esp\n\t"
      "xor %%ebp, %%ebp\n\t"  // the child's frame chain ends here
      "sub $12, %%esp\n\t"
      "push %%edi\n\t"
      "call *%%edx\n\t"
      "ud2\n"
      "1:"
      : "+a"(result)
      : [number] "i"(SYS_clone), "c"(0), "d"(child), "S"(stack_top), "D"(child_arg)
      : "memory");
  return result;
}

}  // namespace kelmar::child_syscall

#endif
