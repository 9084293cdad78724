// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Threads calling every function at once share nothing: each call's result,
// trace and output are its own. In the heavy case another thread keeps the
// allocator and stdio locks busy: a child that touched either between fork
// and execve could deadlock, so a watchdog bounds the whole run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

constexpr auto kWatchdogBound = std::chrono::seconds(100);  // under the test timeout

using Lines = std::vector<std::string>;

// One call of function `which` (0-4) for a tag; true when the result, the
// trace and the output are exactly what that call alone must produce.
bool one_call(const TempDir &dir, int which, const std::string &tag) {
  TraceCapture trace;
  const std::string log = dir.file(tag);
  const std::string cmd = "/bin/echo " + tag;
  Argv argv{"/bin/echo", tag};
  const Lines args{"  arg[0]: /bin/echo\n", "  arg[1]: " + tag + "\n"};
  Lines expected;
  int result = -1;
  switch (which) {
    case 0: {
      FILE *out = std::fopen(log.c_str(), "w");
      result = exec_cmd_argv_with_io_print(argv.get(), stdin, out, out, TraceCapture::record);
      std::fclose(out);
      expected = args;
      break;
    }
    case 1: {
      FILE *out = std::fopen(log.c_str(), "w");
      result = exec_cmd_with_io_print(cmd.c_str(), stdin, out, out, TraceCapture::record);
      std::fclose(out);
      expected = {"  ORIGINAL CMD: " + cmd + "\n", args[0], args[1]};
      break;
    }
    case 2:
      result = exec_cmd_argv_with_files_print(argv.get(), nullptr, log.c_str(), log.c_str(),
                                              TraceCapture::record);
      expected = {"ENTER exec_cmd_argv_with_files_print\n",
                  "\n",
                  "  input: (null)\n",
                  "  output: " + log + "\n",
                  "  error: " + log + "\n",
                  args[0],
                  args[1],
                  "EXIT exec_cmd_argv_with_files_print [0x00000000] 0\n"};
      break;
    case 3:
      result = exec_cmd_with_files_print(cmd.c_str(), nullptr, log.c_str(), nullptr,
                                         TraceCapture::record);
      expected = {"ENTER exec_cmd_with_files_print\n",
                  "\n",
                  "  input: (null)\n",
                  "  output: " + log + "\n",
                  "  error: (null)\n",
                  "  ORIGINAL CMD: " + cmd + "\n",
                  args[0],
                  args[1],
                  "EXIT exec_cmd_with_files_print [0x00000000] 0\n"};
      break;
    default: {
      write_file(log, tag + "\n");
      FILE *copy = std::fopen((log + ".copy").c_str(), "w");
      result = exec_cat_file(log.c_str(), copy);
      std::fclose(copy);
      return result == 0 && trace.lines.empty() && read_file(log + ".copy") == tag + "\n";
    }
  }
  return result == 0 && trace.lines == expected && read_file(log) == tag + "\n";
}

// Keeps malloc's arenas and the standard streams' locks changing hands.
void contend(const std::atomic<bool> &stop) {
  std::array<void *, 64> blocks{};
  std::size_t i = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    std::free(blocks[i % blocks.size()]);
    blocks[i % blocks.size()] = std::malloc(16 + (i * 37) % 4096);
    FILE *stream = (i % 2 == 0) ? stdout : stderr;
    flockfile(stream);
    std::this_thread::yield();
    funlockfile(stream);
    ++i;
  }
  for (void *block : blocks) {
    std::free(block);
  }
}

struct LoadCase {
  const char *name;
  int threads;
  int calls_per_thread;
  bool contention;  // a thread churning malloc and the stdio locks meanwhile
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.name; }

class StressTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(StressTest, ThreadsCallEveryFunctionAtOnce) {
  const LoadCase &c = GetParam();
  TempDir dir;
  const int fds_before = count_open_fds();
  std::atomic<bool> stop{!c.contention};
  std::atomic<int> wrong{0};
  std::atomic<int> calls{0};
  std::thread contender(contend, std::cref(stop));
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(c.threads));
  for (int t = 0; t < c.threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < c.calls_per_thread; ++i) {
        // Appended rather than "t" + ...: GCC 12 at -O3 sees a false overlap
        // (-Wrestrict) in the insert that operator+ makes of it.
        const std::string tag =
            std::string("t").append(std::to_string(t)).append("-").append(std::to_string(i));
        wrong += one_call(dir, (t + i) % 5, tag) ? 0 : 1;
        ++calls;
      }
    });
  }

  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!done.wait_for(lock, kWatchdogBound, [&] { return finished; })) {
      std::fprintf(stderr, "watchdog: %d of %d calls done after the bound; a call hangs\n",
                   calls.load(), c.threads * c.calls_per_thread);
      std::_Exit(EXIT_FAILURE);  // hung threads cannot be joined
    }
  });
  for (std::thread &worker : workers) {
    worker.join();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  done.notify_one();
  watchdog.join();
  stop = true;
  contender.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(count_open_fds(), fds_before);
  EXPECT_TRUE(no_zombie_children());
}

INSTANTIATE_TEST_SUITE_P(Loads, StressTest,
                         ::testing::Values(LoadCase{"EightThreadsQuiet", 8, 50, false},
                                           LoadCase{"SixteenThreadsWhileLocksAreBusy", 16, 250,
                                                    true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmar_test
