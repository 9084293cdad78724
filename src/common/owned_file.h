/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// A stream that a call opened itself and must close before it returns.
#ifndef KELMAR_SRC_COMMON_OWNED_FILE_H
#define KELMAR_SRC_COMMON_OWNED_FILE_H

#include <cstdio>

namespace kelmar {

class OwnedFile {
 public:
  OwnedFile() noexcept = default;
  explicit OwnedFile(FILE *file) noexcept : file_(file) {}
  OwnedFile(const OwnedFile &) = delete;
  OwnedFile &operator=(const OwnedFile &) = delete;
  OwnedFile(OwnedFile &&other) noexcept : file_(other.release()) {}
  OwnedFile &operator=(OwnedFile &&other) noexcept {
    if (this != &other) {
      close();
      file_ = other.release();
    }
    return *this;
  }
  // Only a fallback: callers close explicitly where the order matters.
  ~OwnedFile() { close(); }

  [[nodiscard]] FILE *get() const noexcept { return file_; }
  [[nodiscard]] explicit operator bool() const noexcept { return file_ != nullptr; }

  [[nodiscard]] FILE *release() noexcept {
    FILE *file = file_;
    file_ = nullptr;
    return file;
  }

  // fclose's result (0 or EOF); 0 when nothing is open.
  int close() noexcept {
    FILE *file = release();
    return file != nullptr ? std::fclose(file) : 0;
  }

 private:
  FILE *file_ = nullptr;
};

}  // namespace kelmar

#endif
