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

// Stands for the descriptor returned by the plan's `save` step.
inline constexpr int kSavedCopy = -2;

enum class FdOp : unsigned char {
  duplicate,      // dup2(from, to)
  save,           // copy `from` above 2, close-on-exec, before it is overwritten
  clear_cloexec,  // `to` already is its own source; keep it across execve
};

struct FdStep {
  FdOp op;
  int from;
  int to;
};

// At most one save is ever needed (two disjoint cycles take four targets),
// so three moves and a save bound the plan.
struct RedirectPlan {
  std::array<FdStep, kStdSlots + 1> steps;
  std::size_t count;
};

// Orders the moves so that no source is overwritten before it is read; a
// cycle (stdout and stderr swapped) is broken with one saved copy.
[[nodiscard]] RedirectPlan plan_redirections(const StdSources &sources) noexcept;

}  // namespace kelmar

#endif
