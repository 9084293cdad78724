// The two path-redirected launchers: one body, told apart by the name they
// trace and the stream-level launcher they call.
#include <array>

#include "../common/owned_file.h"
#include "stream_launch.h"
#include "trace_line.h"

namespace kelmar {
namespace {

using StreamLauncher = int (*)(const void *command, const StdStreams &streams,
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
// Returns the stream to use, null when the open failed.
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

int run_with_files(const FileCommand &call, const StreamPaths &paths,
                   exec_print_fn print_fn) noexcept {
  trace_enter(call.name, paths, print_fn);
  OwnedFile in_file;
  OwnedFile out_file;
  OwnedFile err_file;
  StdStreams streams{};
  streams.in = open_or_standard(paths.in, "r", stdin, in_file);
  if (streams.in == nullptr) {
    return -1;  // nothing opened, nothing to report
  }
  int result = -1;
  streams.out = open_or_standard(paths.out, "a", stdout, out_file);
  if (streams.out != nullptr) {
    // Pointer identity, not equal text, decides whether error shares output.
    streams.err = paths.err != nullptr && paths.err == paths.out
                      ? streams.out
                      : open_or_standard(paths.err, "a", stderr, err_file);
    if (streams.err != nullptr) {
      result = call.launch(call.command, streams, print_fn);
    }
  }
  // Reverse order of opening, and all closed before the EXIT line.
  err_file.close();
  out_file.close();
  in_file.close();
  trace_exit(call.name, result, print_fn);
  return result;
}

int launch_argv_command(const void *command, const StdStreams &streams,
                        exec_print_fn print_fn) noexcept {
  return launch_argv(static_cast<char *const *>(command), streams, print_fn);
}

int launch_cmd_command(const void *command, const StdStreams &streams,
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
  return kelmar::run_with_files(
      {"exec_cmd_argv_with_files_print", kelmar::launch_argv_command, argv},
      {in_path, out_path, err_path}, print_fn);
}

extern "C" KELMAR_UTILS_API int exec_cmd_with_files_print(const char *cmd, const char *in_path,
                                                          const char *out_path,
                                                          const char *err_path,
                                                          exec_print_fn print_fn) {
  return kelmar::run_with_files({"exec_cmd_with_files_print", kelmar::launch_cmd_command, cmd},
                                {in_path, out_path, err_path}, print_fn);
}
