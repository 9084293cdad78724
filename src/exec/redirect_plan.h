/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// Which descriptor operations the child runs to get its standard streams.
//
// The parent works the plan out before fork, so the child only walks a fixed
// list of dup2/fcntl calls: it must not allocate or lock, since another
// thread may hold the allocator's or a stream's lock at the moment of fork.
#ifndef KELMAR_SRC_EXEC_REDIRECT_PLAN_H
#define KELMAR_SRC_EXEC_REDIRECT_PLAN_H

#include <array>
#include <cstddef>

namespace kelmar {

inline constexpr std::size_t kStdSlots = 3;  // descriptors 0, 1 and 2

// For each standard descriptor, the caller's descriptor that it must refer to
// in the child, or kKeepInherited to leave it alone.
using StdSources = std::array<int, kStdSlots>;
inline constexpr int kKeepInherited = -1;

// Stands, in a step, for the copy that breaks a cycle, until use_copy puts
// the parent's real descriptor in its place.
inline constexpr int kSavedCopy = -2;
inline constexpr int kNoCopy = -1;

enum class FdOp : unsigned char {
  duplicate,      // dup2(from, to)
  clear_cloexec,  // `to` already is its own source; keep it across execve
};

struct FdStep {
  FdOp op;
  int from;
  int to;
};

// One step per slot at most. A cycle (stdout and stderr swapped) also needs
// a copy of `copy_from` that the parent makes before fork, close-on-exec and
// above 2: made in the child, a full descriptor table would leave the
// program running with the wrong files. At most one copy is ever needed (two
// disjoint cycles take four targets).
struct RedirectPlan {
  std::array<FdStep, kStdSlots> steps;
  std::size_t count;
  int copy_from;  // kNoCopy when no cycle
};

// Orders the moves so that no source is overwritten before it is read; a
// cycle is broken by reading one target from the copy (kSavedCopy).
[[nodiscard]] RedirectPlan plan_redirections(const StdSources &sources) noexcept;

// Puts the descriptor of the parent's copy in place of kSavedCopy.
void use_copy(RedirectPlan &plan, int copy) noexcept;

}  // namespace kelmar

#endif
