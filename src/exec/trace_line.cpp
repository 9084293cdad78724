// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
#include "trace_line.h"

#include <cstdarg>
#include <cstdio>

namespace kelmar {

// A C variadic, so that the compiler checks every format against its arguments.
void TraceLine::emit(const char *format, ...) const noexcept {  // NOLINT(cert-dcl50-cpp)
  if (print_fn_ == nullptr) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer_.data(), buffer_.size(), format, args);
  va_end(args);
  print_fn_(buffer_.data());
}

}  // namespace kelmar
