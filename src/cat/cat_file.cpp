#include <array>
#include <cstdio>

#include "../common/owned_file.h"
#include "kelmar_utils.h"

namespace kelmar {
namespace {

// Copies in 256-byte chunks until a short read; false when a write came up
// short, which ends the copy there.
bool copy_chunks(FILE *from, FILE *to) noexcept {
  std::array<unsigned char, 256> chunk;
  std::size_t n = 0;
  do {
    n = std::fread(chunk.data(), 1, chunk.size(), from);
    if (n > 0 && std::fwrite(chunk.data(), 1, n, to) != n) {
      return false;
    }
  } while (n == chunk.size());
  return true;
}

int cat_file(const char *path, FILE *out_fp) noexcept {
  if (path == nullptr || out_fp == nullptr) {
    return 0;
  }
  OwnedFile file(std::fopen(path, "r"));
  if (!file) {
    return -1;
  }
  const bool written = copy_chunks(file.get(), out_fp);
  // A short read is either the end or an error; only the stream can tell.
  const bool read_failed = std::ferror(file.get()) != 0;
  const int closed = file.close();
  return written && !read_failed ? closed : -1;
}

}  // namespace
}  // namespace kelmar

extern "C" KELMAR_UTILS_API int exec_cat_file(const char *path, FILE *out_fp) {
  return kelmar::cat_file(path, out_fp);
}
