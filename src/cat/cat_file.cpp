#include <array>
#include <cerrno>
#include <cstdio>

#include "../common/outcome.h"
#include "../common/owned_file.h"
#include "kelmar_utils.h"

namespace kelmar {
namespace {

// Writes n bytes; 0, or the errno that says why not. musl refuses a stream
// not open for writing without setting errno (glibc sets EBADF), so errno is
// cleared first to tell that case apart, and put back after a full write for
// the read's own error.
int write_chunk(const unsigned char *data, std::size_t n, FILE *to) noexcept {
  const int before = errno;
  errno = 0;
  if (std::fwrite(data, 1, n, to) == n) {
    errno = before;
    return 0;
  }
  return errno != 0 ? errno : EBADF;
}

// Copies in 256-byte chunks until a short read. Fails with the errno of a
// short write, which ends the copy there, or of a failed read, which only
// the stream can tell from the end of the file.
Outcome copy_chunks(FILE *from, FILE *to) noexcept {
  std::array<unsigned char, 256> chunk;
  std::size_t n = 0;
  do {
    n = std::fread(chunk.data(), 1, chunk.size(), from);
    if (n > 0) {
      if (const int error = write_chunk(chunk.data(), n, to); error != 0) {
        return Outcome::failure(error);
      }
    }
  } while (n == chunk.size());
  return std::ferror(from) != 0 ? Outcome::failure(errno) : Outcome::success();
}

Outcome cat_file(const char *path, FILE *out_fp) noexcept {
  if (path == nullptr || out_fp == nullptr) {
    return Outcome::success();
  }
  OwnedFile file(std::fopen(path, "r"));
  if (!file) {
    return Outcome::failure(errno);
  }
  const Outcome copied = copy_chunks(file.get(), out_fp);
  if (file.close() != 0 && copied.ok()) {
    return Outcome::failure(errno);
  }
  return copied;  // the first failure says why
}

}  // namespace
}  // namespace kelmar

extern "C" KELMAR_UTILS_API int exec_cat_file(const char *path, FILE *out_fp) {
  const int caller_errno = errno;
  return kelmar::cat_file(path, out_fp).report(caller_errno);
}
