// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Copying a file to a stream: exec_cat_file against the bare 256-byte
// fread/fwrite loop it is made of, a 128 KiB read/write loop, and cat(1).
// Methods run interleaved; the figures are throughputs and ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "interleave.h"
#include "kelmar_utils.h"
#include "spawn_with_stdout.h"

namespace {

// Copies through stdio in 256-byte chunks. A short read ends the loop, so a 4096-byte file takes
// 16 full reads and a 17th that returns 0. The result is that of fclose alone.
int bare_loop(const char *path, FILE *out) {
  FILE *in = std::fopen(path, "r");
  std::array<unsigned char, 256> chunk;
  std::size_t n = 0;
  do {
    n = std::fread(chunk.data(), 1, chunk.size(), in);
    std::fwrite(chunk.data(), 1, n, out);
  } while (n == chunk.size());
  return std::fclose(in);
}

// Bypasses stdio on both sides. The static buffer is allocated on the first call and reused, so
// later rounds don't pay for it. A 64 MiB file takes 512 full reads, then one returning 0.
int read_write_loop(const char *path, int out_fd) {
  static std::vector<char> buffer(std::size_t{128} << 10);
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  ssize_t n = 0;
  while ((n = read(in, buffer.data(), buffer.size())) > 0) {
    if (write(out_fd, buffer.data(), static_cast<std::size_t>(n)) != n) {
      break;
    }
  }
  return close(in);
}

// argv needs writable strings, hence the local copies; it points into both, so they must outlive
// the call.
int cat_program(const char *path, int out_fd) {
  char cat_path[] = "/bin/cat";
  std::string file = path;
  char *argv[] = {cat_path, file.data(), nullptr};
  return spawn_with_stdout(argv, out_fd);
}

// The values index kNames and the timing array, so both lists must keep the same order; kMethods
// is their length.
enum Method : int { kLibrary, kBare, kReadWrite, kCat, kMethods };
const char *const kNames[kMethods] = {"exec_cat_file", "bare_256", "read_write_128k", "cat"};

void BM_Copy(benchmark::State &state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  // The size in the name gives each benchmark argument its own file.
  const std::string path = "/tmp/kelmar-bench-" + std::to_string(size);
  {
    // The inner scope frees the content, up to 64 MiB, before any timing starts.
    FILE *f = std::fopen(path.c_str(), "w");
    std::vector<char> content(size, 'x');
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  FILE *out = std::fopen("/dev/null", "w");
  const int out_fd = fileno(out);
  std::fflush(out);
  const auto timed = run_interleaved<kMethods>(state, [&](int method) {
    switch (static_cast<Method>(method)) {
      case kLibrary:
        exec_cat_file(path.c_str(), out);
        break;
      case kBare:
        bare_loop(path.c_str(), out);
        break;
      case kReadWrite:
        read_write_loop(path.c_str(), out_fd);
        break;
      case kCat:
        cat_program(path.c_str(), out_fd);
        break;
      case kMethods:
        break;
    }
    std::fflush(out);  // the copy is done once its bytes have left the buffer
  });
  const auto &seconds = timed.seconds;
  const int round = timed.rounds;
  for (int m = 0; m < kMethods; ++m) {
    // 64 MiB over 60 rounds is 3840 MiB; 2 s in total gives 1920 MiB/s.
    state.counters[std::string(kNames[m]) + "_MiB/s"] =
        static_cast<double>(size) * round / seconds[m] / (1 << 20);
  }
  // Both copy the same bytes, so inverted times give the throughput ratio: 2 s bare against 1 s is
  // 2.
  state.counters["exec_cat_file/bare_256"] = seconds[kBare] / seconds[kLibrary];  // throughput
  std::fclose(out);
  std::remove(path.c_str());
}
// Argument: the file's size in bytes.
BENCHMARK(BM_Copy)->Arg(4096)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Arg(64 << 20)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
