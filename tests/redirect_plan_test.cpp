// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The child's descriptor plan, checked by running it on a model descriptor
// table for every combination of sources that matters.
#include "redirect_plan.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

namespace kelmar {
namespace {

// What each descriptor refers to ("open file" ids), and which are close-on-exec.
struct ModelTable {
  std::map<int, int> file;
  std::map<int, bool> cloexec;

  // The parent's copy first, as the launcher makes it (close-on-exec, above 2).
  void apply(RedirectPlan plan) {
    if (plan.copy_from != kNoCopy) {
      constexpr int kCopy = 100;
      ASSERT_TRUE(file.count(plan.copy_from)) << "copies a descriptor that is not open";
      file[kCopy] = file.at(plan.copy_from);
      cloexec[kCopy] = true;
      use_copy(plan, kCopy);
    }
    for (std::size_t i = 0; i < plan.count; ++i) {
      const FdStep &s = plan.steps[i];
      switch (s.op) {
        case FdOp::duplicate:
          ASSERT_TRUE(file.count(s.from)) << "reads a descriptor that is not open";
          file[s.to] = file.at(s.from);
          cloexec[s.to] = false;
          break;
        case FdOp::clear_cloexec:
          cloexec[s.to] = false;
          break;
      }
    }
  }
};

TEST(RedirectPlanTest, EverySlotEndsUpWithWhatItsSourceReferredTo) {
  // Sources: kept, one of the standard descriptors, or another descriptor.
  const std::array<int, 5> choices{kKeepInherited, 0, 1, 2, 7};
  for (int a : choices) {
    for (int b : choices) {
      for (int c : choices) {
        const StdSources sources{a, b, c};
        ModelTable table;
        for (int fd : {0, 1, 2, 7}) {
          table.file[fd] = 1000 + fd;
          table.cloexec[fd] = true;  // so that a missing un-flag shows
        }
        const ModelTable before = table;
        const RedirectPlan plan = plan_redirections(sources);
        table.apply(plan);
        const std::string label =
            std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
        for (int slot = 0; slot < 3; ++slot) {
          const int source = sources[static_cast<std::size_t>(slot)];
          if (source == kKeepInherited) {
            EXPECT_EQ(table.file[slot], before.file.at(slot)) << label;
            EXPECT_TRUE(table.cloexec[slot]) << label << " touched a kept slot";
          } else {
            EXPECT_EQ(table.file[slot], before.file.at(source)) << label << " slot " << slot;
            EXPECT_FALSE(table.cloexec[slot]) << label << " slot " << slot;
          }
        }
        EXPECT_EQ(table.file[7], before.file.at(7)) << label;
        // A copy only for a cycle, where every move waits on another.
        const bool cycle = (b == 2 && c == 1) || (a == 1 && b == 0) || (a == 2 && c == 0) ||
                           (a == 1 && b == 2 && c == 0) || (a == 2 && b == 0 && c == 1);
        EXPECT_EQ(plan.copy_from != kNoCopy, cycle) << label;
      }
    }
  }
}

TEST(RedirectPlanTest, StandardStreamsInTheirOwnSlotsNeedNoStep) {
  EXPECT_EQ(plan_redirections({kKeepInherited, kKeepInherited, kKeepInherited}).count, 0U);
  const RedirectPlan one = plan_redirections({kKeepInherited, 5, kKeepInherited});
  ASSERT_EQ(one.count, 1U);
  EXPECT_EQ(one.steps[0].op, FdOp::duplicate);
  EXPECT_EQ(one.steps[0].from, 5);
  EXPECT_EQ(one.steps[0].to, 1);
}

}  // namespace
}  // namespace kelmar
