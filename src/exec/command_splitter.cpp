// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../common/cancel_guard.h"
#include "command_words.h"
#include "stream_launch.h"
#include "trace_line.h"

namespace kelmar {
namespace {

// The heap copy of a command line that splitting writes into.
class WorkingCopy {
 public:
  explicit WorkingCopy(const char *text) noexcept {
    const std::size_t length = std::strlen(text);
    data_ = static_cast<char *>(std::malloc(length + 1));
    if (data_ != nullptr) {
      std::memcpy(data_, text, length);
      data_[length] = '\0';
    }
  }
  WorkingCopy(const WorkingCopy &) = delete;
  WorkingCopy &operator=(const WorkingCopy &) = delete;
  WorkingCopy(WorkingCopy &&) = delete;
  WorkingCopy &operator=(WorkingCopy &&) = delete;
  ~WorkingCopy() { std::free(data_); }

  [[nodiscard]] char *get() const noexcept { return data_; }

 private:
  char *data_;
};

// Out of line, so that the line's buffer is gone from the stack while the
// child runs.
[[gnu::noinline]] void trace_command_line(const char *cmd, exec_print_fn print_fn) noexcept {
  std::array<char, 512> buffer;
  TraceLine(print_fn, buffer).emit("  ORIGINAL CMD: %s\n", cmd);
}

}  // namespace

int split_words(char *line, ArgSlots &slots) noexcept {
  constexpr const char *kDelimiters = " \t";
  char *position = nullptr;  // strtok_r's state lives in this frame only
  std::size_t count = 0;
  slots[0] = strtok_r(line, kDelimiters, &position);
  while (slots[count] != nullptr) {
    if (++count == kArgSlots) {
      return -1;
    }
    slots[count] = strtok_r(nullptr, kDelimiters, &position);
  }
  return static_cast<int>(count);
}

Outcome launch_cmd(const char *cmd, const StdStreams &streams, exec_print_fn print_fn) noexcept {
  if (cmd == nullptr) {
    return Outcome::failure(EINVAL);
  }
  trace_command_line(cmd, print_fn);
  const WorkingCopy copy(cmd);
  if (copy.get() == nullptr) {
    return Outcome::failure(ENOMEM);
  }
  ArgSlots argv;
  if (split_words(copy.get(), argv) < 0) {
    return Outcome::failure(E2BIG);  // never run a line cut to its first fifteen words
  }
  return launch_argv(argv.data(), streams, print_fn);
}

}  // namespace kelmar

extern "C" KELMAR_UTILS_API int exec_cmd_with_io_print(const char *cmd, FILE *in_fp, FILE *out_fp,
                                                       FILE *err_fp, exec_print_fn print_fn) {
  const kelmar::CancelGuard no_cancellation;
  const int caller_errno = errno;
  return kelmar::launch_cmd(cmd, {in_fp, out_fp, err_fp}, print_fn).report(caller_errno);
}
