// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Creating the child: the only process creation in the library.
#ifndef KELMAR_SRC_EXEC_CHILD_PROCESS_H
#define KELMAR_SRC_EXEC_CHILD_PROCESS_H

#include <sys/types.h>

#include "redirect_plan.h"

namespace kelmar {

// The bytes of the calling thread's stack that the child runs on while it
// borrows the caller's memory: its frames take well under a tenth of it.
inline constexpr unsigned kChildStackBytes = 4096;

// Starts argv[0] in a child whose descriptors follow `plan`, with the
// caller's environment, ignored signals and signal mask. Returns once the
// program has started or the child has ended: the child's pid, or -1 with
// errno from the process creation (EAGAIN, ENOMEM). The caller's errno is
// otherwise left alone, and so are its signal mask and dispositions.
[[nodiscard]] pid_t start_child(const RedirectPlan &plan, char *const argv[]) noexcept;

}  // namespace kelmar

#endif
