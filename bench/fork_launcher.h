/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// The library's child as it was made with fork, before it borrowed the
// caller's memory: kept here so that the new child can be measured against
// it in the same run. C++.
#ifndef KELMAR_BENCH_FORK_LAUNCHER_H
#define KELMAR_BENCH_FORK_LAUNCHER_H

#include <array>

namespace kelmar_bench {

// Starts argv[0] with descriptor sources[slot] on each standard slot and
// waits for it: 0 when it exited with status 0, -1 otherwise.
[[nodiscard]] int fork_launch(char *const argv[], const std::array<int, 3> &sources) noexcept;

}  // namespace kelmar_bench

#endif
