// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Spawning /bin/true: the library against the mechanisms a caller could write
// instead. Methods run interleaved within each iteration, so that drift of the
// machine affects all alike; the figures are ratios to the bare limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "interleave.h"
#include "kelmar_utils.h"
#include "signal_work.h"
#include "spawn_with_stdout.h"

extern "C" int bench_lazy_spawn(char *const argv[], int out_fd);

namespace {

char true_path[] = "/bin/true";
char *true_argv[] = {true_path, nullptr};

struct Devnull {
  Devnull() = default;
  Devnull(const Devnull &) = delete;
  Devnull &operator=(const Devnull &) = delete;
  Devnull(Devnull &&) = delete;
  Devnull &operator=(Devnull &&) = delete;
  ~Devnull() { std::fclose(stream); }

  FILE *stream = std::fopen("/dev/null", "w");
  int fd = fileno(stream);
};

// The limit of the mechanism: fork, one dup2, execve, waitpid, with the
// same signal work as the library and posix_spawn, in a caller bound at
// load time (this executable is linked with -z now).
int limit_spawn(int out_fd) {
  int status = 0;
  sigset_t caller_mask;
  block_every_signal(&caller_mask);
  const pid_t pid = fork();
  if (pid == 0) {
    reset_handled_signals();
    dup2(out_fd, 1);
    restore_signal_mask(&caller_mask);
    execve(true_path, true_argv, environ);
    _exit(127);
  }
  restore_signal_mask(&caller_mask);
  return waitpid(pid, &status, 0) == pid ? 0 : -1;
}

int vfork_spawn(int out_fd) {
  int status = 0;
  const pid_t pid = vfork();  // NOLINT: measured as callers use it
  if (pid == 0) {
    dup2(out_fd, 1);
    execve(true_path, true_argv, environ);
    _exit(127);
  }
  return waitpid(pid, &status, 0) == pid ? 0 : -1;
}

enum Method : int {
  kLimit,
  kLibraryArgv,
  kLibraryCmd,
  kLazy,
  kVfork,
  kPosixSpawn,
  kSystem,
  kPopen,
  kLibraryFiles,
  kMethods
};
const char *const kNames[kMethods] = {"limit",       "argv",   "cmd",   "lazy", "vfork",
                                      "posix_spawn", "system", "popen", "files"};

int run(Method m, const Devnull &out) {
  switch (m) {
    case kLimit:
      return limit_spawn(out.fd);
    case kLibraryArgv:
      return exec_cmd_argv_with_io_print(true_argv, stdin, out.stream, stderr, nullptr);
    case kLibraryCmd:
      return exec_cmd_with_io_print("/bin/true", stdin, out.stream, stderr, nullptr);
    case kLazy:
      return bench_lazy_spawn(true_argv, out.fd);
    case kVfork:
      return vfork_spawn(out.fd);
    case kPosixSpawn:
      return spawn_with_stdout(true_argv, out.fd);
    case kSystem:
      return std::system("/bin/true >/dev/null");
    case kPopen: {
      FILE *p = popen("/bin/true", "r");
      return p != nullptr ? pclose(p) : -1;
    }
    case kLibraryFiles:
      return exec_cmd_argv_with_files_print(true_argv, nullptr, "/dev/null", nullptr, nullptr);
    case kMethods:
      break;
  }
  return -1;
}

// Memory the caller holds, really touched, so that fork has page tables to copy.
std::vector<char> resident(std::size_t mib) {
  std::vector<char> block(mib << 20);
  for (std::size_t i = 0; i < block.size(); i += 4096) {
    block[i] = 1;
  }
  return block;
}

void BM_Spawn(benchmark::State &state) {
  const std::vector<char> held = resident(static_cast<std::size_t>(state.range(0)));
  const Devnull out;
  std::array<int, kMethods> failures{};
  const auto timed = run_interleaved<kMethods>(state, [&](int method) {
    failures[method] += run(static_cast<Method>(method), out) != 0 ? 1 : 0;
  });
  const auto &seconds = timed.seconds;
  const int round = timed.rounds;
  for (int m = 0; m < kMethods; ++m) {
    state.counters[std::string(kNames[m]) + "_us"] = 1e6 * seconds[m] / round;
    state.counters[std::string(kNames[m]) + "/limit"] = seconds[m] / seconds[kLimit];
    if (failures[m] != 0) {
      state.SkipWithError("a spawn failed");
    }
  }
  state.counters["argv/lazy"] = seconds[kLibraryArgv] / seconds[kLazy];
  state.counters["argv/posix_spawn"] = seconds[kLibraryArgv] / seconds[kPosixSpawn];
  state.counters["argv/system"] = seconds[kLibraryArgv] / seconds[kSystem];
}
// Argument: the caller's resident size in MiB.
BENCHMARK(BM_Spawn)->Arg(0)->Arg(256)->Arg(1024)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
