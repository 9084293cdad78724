/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// The bounded trace line shared by the command-running functions.
#ifndef KELMAR_SRC_EXEC_TRACE_LINE_H
#define KELMAR_SRC_EXEC_TRACE_LINE_H

#include <cstddef>
#include <span>

#include "kelmar_utils.h"

namespace kelmar {

// Formats lines into a caller-owned stack buffer and hands each to the trace
// callback. Formatting truncates at the buffer's size, so a long line loses
// its tail (and its newline) rather than overflowing. With a null callback
// nothing is formatted.
class TraceLine {
 public:
  TraceLine(exec_print_fn print_fn, std::span<char> buffer) noexcept
      : print_fn_(print_fn), buffer_(buffer) {}

  [[nodiscard]] bool enabled() const noexcept { return print_fn_ != nullptr; }

  // `format` is always one of the library's literals; caller text only ever
  // arrives as an argument.
  [[gnu::format(printf, 2, 3)]] void emit(const char *format,
                                          ...) const noexcept;  // NOLINT(cert-dcl50-cpp)

 private:
  exec_print_fn print_fn_;
  std::span<char> buffer_;
};

// What "%s" shows for a null path: spelled out rather than left to the
// C library, where a null string argument is undefined.
[[nodiscard]] inline const char *shown(const char *text) noexcept {
  return text != nullptr ? text : "(null)";
}

}  // namespace kelmar

#endif
