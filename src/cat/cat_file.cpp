// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "../common/cancel_guard.h"
#include "../common/outcome.h"
#include "../common/owned_file.h"
#include "kelmar_utils.h"

namespace kelmar {
namespace {

// errno is cleared before each stdio step, so what is left is that step's
// own. A custom stream (fopencookie) can fail a write without setting any:
// EIO then, so that a -1 never carries 0 or the caller's old value.
[[nodiscard]] Outcome failed_step() noexcept { return Outcome::failure(errno != 0 ? errno : EIO); }

// A copy onto the very file it reads would grow it without end (a file
// appended to itself); other kinds of file (a terminal, /dev/null) are no
// such loop. A stream without a descriptor (fmemopen) is no file at all.
[[nodiscard]] bool is_same_regular_file(FILE *from, FILE *to) noexcept {
  struct stat source {};
  struct stat target {};
  const int to_fd = fileno(to);
  return to_fd >= 0 && fstat(fileno(from), &source) == 0 && fstat(to_fd, &target) == 0 &&
         S_ISREG(source.st_mode) && source.st_dev == target.st_dev &&
         source.st_ino == target.st_ino;
}

// An unbuffered custom stream can hand back the whole count of a write
// that failed, with only its error indicator set; so the indicator counts
// too, unless the caller's stream came with it already set.
[[nodiscard]] bool chunk_written(const unsigned char *data, std::size_t size, FILE *to,
                                 bool to_had_error) noexcept {
  errno = 0;
  return std::fwrite(data, 1, size, to) == size && (to_had_error || std::ferror(to) == 0);
}

// Copies in 256-byte chunks until a short read. A short write ends the copy
// there; a failed read ends it once the bytes it delivered are written. The
// first failure says why.
Outcome copy_chunks(FILE *from, FILE *to) noexcept {
  const bool to_had_error = std::ferror(to) != 0;
  std::array<unsigned char, 256> chunk;
  std::size_t n = 0;
  do {
    errno = 0;
    n = std::fread(chunk.data(), 1, chunk.size(), from);
    const Outcome read = std::ferror(from) != 0 ? failed_step() : Outcome::success();
    if (n > 0 && !chunk_written(chunk.data(), n, to, to_had_error)) {
      return read.ok() ? failed_step() : read;
    }
    if (!read.ok()) {
      return read;
    }
  } while (n == chunk.size());
  return Outcome::success();
}

Outcome cat_file(const char *path, FILE *out_fp) noexcept {
  if (path == nullptr || out_fp == nullptr) {
    return Outcome::success();
  }
  // Close-on-exec, as the path launchers' files: a child that another
  // thread starts meanwhile must not inherit it, nor take it as its standard
  // output when the caller had descriptor 1 closed and the file landed there.
  errno = 0;
  OwnedFile file(std::fopen(path, "re"));
  if (!file) {
    return failed_step();
  }
  // With the caller's descriptor closed (stdout of a daemon, `>&-`, or a
  // stream of its own whose descriptor was closed behind its back: any
  // number, not only 0-2), the file opened here can take that free number,
  // and out_fp would write into the very file it reads. That is no copy onto
  // itself: the caller's stream has no open file of its own, and a write to
  // it alone would fail so.
  if (fileno(out_fp) == fileno(file.get())) {
    return Outcome::failure(EBADF);  // nothing written
  }
  if (is_same_regular_file(file.get(), out_fp)) {
    return Outcome::failure(EINVAL);  // nothing written; the close cannot change that
  }
  const Outcome copied = copy_chunks(file.get(), out_fp);
  errno = 0;
  if (file.close() != 0 && copied.ok()) {
    return failed_step();
  }
  return copied;  // the first failure says why
}

}  // namespace
}  // namespace kelmar

extern "C" KELMAR_UTILS_API int exec_cat_file(const char *path, FILE *out_fp) {
  const kelmar::CancelGuard no_cancellation;
  const int caller_errno = errno;
  return kelmar::cat_file(path, out_fp).report(caller_errno);
}
