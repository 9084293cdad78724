// Calls from several threads at once share nothing: each thread's trace
// holds only its own lines and each call collects only its own child.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

// Drives the four exec functions and exec_cat_file from eight threads at once, ten rounds each,
// and looks for anything that leaks from one thread into another. one_round makes the calls
// against a log file of its own, compares the trace and the file's bytes with what it worked out
// beforehand, and returns a count of mismatches. The test adds these counts up in one atomic and
// checks descriptors and children after the threads have joined.
constexpr int kThreads = 8;
constexpr int kRounds = 10;

// One round of every function for thread `t`; returns the number of wrong
// results or traces.
int one_round(const TempDir &dir, int t, int round) {
  // Thread 3 in round 7 gets the tag "t3r7" and the log "t3r7.log", so a line from another thread
  // or round shows up as a mismatch.
  const std::string tag = "t" + std::to_string(t) + "r" + std::to_string(round);
  const std::string log = dir.file(tag + ".log");
  int faults = 0;
  const auto expect = [&faults](bool ok) { faults += ok ? 0 : 1; };
  TraceCapture trace;
  Argv argv{"/bin/echo", tag};
  const std::string cmd = "/bin/echo " + tag;
  const std::vector<std::string> arg_lines{"  arg[0]: /bin/echo\n", "  arg[1]: " + tag + "\n"};

  // Opened for append and closed before the path forms open the same log by name, so the four
  // outputs follow one another.
  FILE *out = std::fopen(log.c_str(), "a");
  expect(exec_cmd_argv_with_io_print(argv.get(), stdin, out, out, TraceCapture::record) == 0);
  expect(exec_cmd_with_io_print(cmd.c_str(), stdin, out, out, TraceCapture::record) == 0);
  std::fclose(out);
  expect(exec_cmd_argv_with_files_print(argv.get(), nullptr, log.c_str(), log.c_str(),
                                        TraceCapture::record) == 0);
  expect(exec_cmd_with_files_print(cmd.c_str(), nullptr, log.c_str(), nullptr,
                                   TraceCapture::record) == 0);
  // Wraps the inner lines as the path forms do. The input is "(null)" because both calls pass a
  // null input path, and the 0 in the EXIT line is their result.
  const auto framed = [&](const std::string &name, const std::string &err,
                          std::vector<std::string> inner) {
    std::vector<std::string> lines{"ENTER " + name + "\n", "\n", "  input: (null)\n",
                                   "  output: " + log + "\n", "  error: " + err + "\n"};
    lines.insert(lines.end(), inner.begin(), inner.end());
    lines.push_back("EXIT " + name + " [0x00000000] 0\n");
    return lines;
  };
  std::vector<std::string> with_cmd{"  ORIGINAL CMD: " + cmd + "\n"};
  with_cmd.insert(with_cmd.end(), arg_lines.begin(), arg_lines.end());
  std::vector<std::string> expected = arg_lines;
  // Same order as the calls above: bare arguments, then the command line with its arguments, then
  // the two framed traces.
  for (const auto &part : {with_cmd, framed("exec_cmd_argv_with_files_print", log, arg_lines),
                           framed("exec_cmd_with_files_print", "(null)", with_cmd)}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  expect(trace.lines == expected);
  const std::string once = tag + "\n";
  expect(read_file(log) == once + once + once + once);

  std::FILE *copy = std::tmpfile();
  expect(exec_cat_file(log.c_str(), copy) == 0);
  std::fflush(copy);
  // For "t3r7" one line is 5 bytes, so the copy's position must be 20.
  expect(std::ftell(copy) == static_cast<long>(4 * once.size()));
  std::fclose(copy);
  return faults;
}

TEST(ConcurrencyTest, ThreadsRunAllFunctionsAtOnce) {
  TempDir dir;
  // Counted before the threads start and again after the joins, since streams open in a running
  // thread would distort the figure.
  const int fds_before = count_open_fds();
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        faults += one_round(dir, t, round);
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(count_open_fds(), fds_before);
  EXPECT_TRUE(no_zombie_children());
}

}  // namespace
}  // namespace kelmar_test
