// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
#include "redirect_plan.h"

namespace kelmar {
namespace {

struct Move {
  int from;
  int to;
};

struct PendingMoves {
  std::array<Move, kStdSlots> moves;
  std::size_t count;

  [[nodiscard]] bool is_source(int fd) const noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      if (moves[i].from == fd) {
        return true;
      }
    }
    return false;
  }

  // A move whose target no other pending move still reads, or count.
  [[nodiscard]] std::size_t find_safe() const noexcept {
    std::size_t i = 0;
    while (i < count && is_source(moves[i].to)) {
      ++i;
    }
    return i;
  }

  // Keeps the rest in slot order, so that moves without conflicts run in the
  // order input, output, error.
  void remove(std::size_t i) noexcept {
    for (--count; i < count; ++i) {
      moves[i] = moves[i + 1];
    }
  }

  void redirect_source(int fd, int replacement) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      if (moves[i].from == fd) {
        moves[i].from = replacement;
      }
    }
  }
};

}  // namespace

RedirectPlan plan_redirections(const StdSources &sources) noexcept {
  RedirectPlan plan{};
  plan.copy_from = kNoCopy;
  PendingMoves pending{};
  for (std::size_t slot = 0; slot < kStdSlots; ++slot) {
    const int target = static_cast<int>(slot);
    const int source = sources[slot];
    if (source == target) {
      // dup2(fd, fd) would keep a close-on-exec flag; a real duplicate drops it.
      plan.steps[plan.count++] = {FdOp::clear_cloexec, source, target};
    } else if (source >= 0) {
      pending.moves[pending.count++] = {source, target};
    }
  }
  while (pending.count > 0) {
    std::size_t next = pending.find_safe();
    if (next == pending.count) {
      // Every target is still some move's source: a cycle. Read one target
      // from a copy so that it can be overwritten first.
      const int target = pending.moves[0].to;
      plan.copy_from = target;
      pending.redirect_source(target, kSavedCopy);
      next = 0;
    }
    plan.steps[plan.count++] = {FdOp::duplicate, pending.moves[next].from, pending.moves[next].to};
    pending.remove(next);
  }
  return plan;
}

void use_copy(RedirectPlan &plan, int copy) noexcept {
  for (std::size_t i = 0; i < plan.count; ++i) {
    if (plan.steps[i].from == kSavedCopy) {
      plan.steps[i].from = copy;
    }
  }
}

}  // namespace kelmar
