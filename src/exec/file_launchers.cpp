// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The two path-redirected launchers: one body, told apart by the name they
// trace and the stream-level launcher they call.
#include <array>
#include <cerrno>

#include "../common/cancel_guard.h"
#include "../common/owned_file.h"
#include "stream_launch.h"
#include "trace_line.h"

namespace kelmar {
namespace {

using StreamLauncher = Outcome (*)(const void *command, const StdStreams &streams,
                                   exec_print_fn print_fn) noexcept;

struct FileCommand {
  const char *name;
  StreamLauncher launch;
  const void *command;
};

struct StreamPaths {
  const char *in;
  const char *out;
  const char *err;
};

// Opens `path` with `mode` into `owned`, or takes `standard` for a null path.
// Returns the stream to use, null when the open failed (errno says why).
FILE *open_or_standard(const char *path, const char *mode, FILE *standard,
                       OwnedFile &owned) noexcept {
  if (path == nullptr) {
    return standard;
  }
  owned = OwnedFile(std::fopen(path, mode));
  return owned.get();
}

// The trace lines around the run, each formatted out of line so that no
// trace buffer stays on the stack while the child runs.
[[gnu::noinline]] void trace_enter(const char *name, const StreamPaths &paths,
                                   exec_print_fn print_fn) noexcept {
  std::array<char, 256> buffer;
  const TraceLine line(print_fn, buffer);
  line.emit("ENTER %s\n", name);
  line.emit("\n");
  line.emit("  input: %s\n", shown(paths.in));
  line.emit("  output: %s\n", shown(paths.out));
  line.emit("  error: %s\n", shown(paths.err));
}

[[gnu::noinline]] void trace_exit(const char *name, int result, exec_print_fn print_fn) noexcept {
  std::array<char, 256> buffer;
  TraceLine(print_fn, buffer)
      .emit("EXIT %s [0x%08X] %d\n", name, static_cast<unsigned>(result), result);
}

// The files are opened close-on-exec ("e"): a child that another thread
// starts meanwhile must not inherit them, and our own child gets them only
// at 0, 1 and 2, where dup2 (or clearing the flag, for a file that already
// sits in its slot) keeps them across execve. That also covers a caller with
// 0, 1 or 2 closed: a file that lands on such a slot without being its
// target closes at execve, so the child has that slot closed as the caller
// had it.
Outcome open_output_and_run(const FileCommand &call, const StreamPaths &paths, FILE *in,
                            exec_print_fn print_fn) noexcept {
  OwnedFile out_file;
  OwnedFile err_file;
  StdStreams streams{in, nullptr, nullptr};
  streams.out = open_or_standard(paths.out, "ae", stdout, out_file);
  if (streams.out == nullptr) {
    return Outcome::failure(errno);
  }
  // Pointer identity, not equal text, decides whether error shares output.
  streams.err = paths.err != nullptr && paths.err == paths.out
                    ? streams.out
                    : open_or_standard(paths.err, "ae", stderr, err_file);
  const Outcome outcome = streams.err == nullptr ? Outcome::failure(errno)
                                                 : call.launch(call.command, streams, print_fn);
  // Reverse order of opening. A failed close is not reported, and cannot
  // change the errno that the outcome already holds.
  err_file.close();
  out_file.close();
  return outcome;
}

int run_with_files(const FileCommand &call, const StreamPaths &paths,
                   exec_print_fn print_fn) noexcept {
  const int caller_errno = errno;
  trace_enter(call.name, paths, print_fn);
  OwnedFile in_file;
  FILE *const in = open_or_standard(paths.in, "re", stdin, in_file);
  if (in == nullptr) {
    return Outcome::failure(errno).report(caller_errno);  // nothing opened, no EXIT line
  }
  const Outcome outcome = open_output_and_run(call, paths, in, print_fn);
  in_file.close();  // last, and before the EXIT line
  trace_exit(call.name, outcome.result(), print_fn);
  return outcome.report(caller_errno);
}

Outcome launch_argv_command(const void *command, const StdStreams &streams,
                            exec_print_fn print_fn) noexcept {
  return launch_argv(static_cast<char *const *>(command), streams, print_fn);
}

Outcome launch_cmd_command(const void *command, const StdStreams &streams,
                           exec_print_fn print_fn) noexcept {
  return launch_cmd(static_cast<const char *>(command), streams, print_fn);
}

}  // namespace
}  // namespace kelmar

extern "C" KELMAR_UTILS_API int exec_cmd_argv_with_files_print(char *const argv[],
                                                               const char *in_path,
                                                               const char *out_path,
                                                               const char *err_path,
                                                               exec_print_fn print_fn) {
  const kelmar::CancelGuard no_cancellation;
  return kelmar::run_with_files(
      {"exec_cmd_argv_with_files_print", kelmar::launch_argv_command, argv},
      {in_path, out_path, err_path}, print_fn);
}

extern "C" KELMAR_UTILS_API int exec_cmd_with_files_print(const char *cmd, const char *in_path,
                                                          const char *out_path,
                                                          const char *err_path,
                                                          exec_print_fn print_fn) {
  const kelmar::CancelGuard no_cancellation;
  return kelmar::run_with_files({"exec_cmd_with_files_print", kelmar::launch_cmd_command, cmd},
                                {in_path, out_path, err_path}, print_fn);
}
