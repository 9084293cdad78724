// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Any architecture without a file of its own, and x32 (no kernel here runs
// it): the child is forked, and its calls are the C library's. Only the
// kernel's signal-set size is needed, for rt_sigprocmask: 64 signals, as
// asm-generic/signal.h has it (MIPS, with 128, has its own file; the
// static_assert in child_syscall.h stops a build whose C library knows more
// signals than this). Included by child_syscall.h alone.
#ifndef KELMAR_SRC_EXEC_ARCH_GENERIC_H
#define KELMAR_SRC_EXEC_ARCH_GENERIC_H

#define KELMAR_ARCH_SHARES_MEMORY 0  // NOLINT(cppcoreguidelines-macro-usage): for #if

namespace kelmar::child_syscall {

inline constexpr int kSignals = 64;  // _NSIG

}  // namespace kelmar::child_syscall

#endif
