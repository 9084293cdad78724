/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// The two stream-level launchers, reachable inside the library without going
// through the exported (interposable) symbols.
#ifndef KELMAR_SRC_EXEC_STREAM_LAUNCH_H
#define KELMAR_SRC_EXEC_STREAM_LAUNCH_H

#include <cstdio>

#include "../common/outcome.h"
#include "kelmar_utils.h"

namespace kelmar {

struct StdStreams {
  FILE *in;
  FILE *out;
  FILE *err;
};

// Runs argv in a child with the given streams and waits for it: success
// when it exited, otherwise why not (see exec_cmd_argv_with_io_print).
[[nodiscard]] Outcome launch_argv(char *const argv[], const StdStreams &streams,
                                  exec_print_fn print_fn) noexcept;

// Traces and splits cmd, then runs it with launch_argv.
[[nodiscard]] Outcome launch_cmd(const char *cmd, const StdStreams &streams,
                                 exec_print_fn print_fn) noexcept;

}  // namespace kelmar

#endif
