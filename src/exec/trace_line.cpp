#include "trace_line.h"

#include <cstdarg>
#include <cstdio>

namespace kelmar {

void TraceLine::emit(const char *format, ...) const noexcept {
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
