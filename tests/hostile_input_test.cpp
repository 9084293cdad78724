// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Odd and oversized input: huge command lines and vectors, and bytes that a
// format or a terminal would take specially. Nothing crashes, every result
// is the documented one, and every trace line stays within its bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelmar_utils.h"
#include "sink_test.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

class HostileInputTest : public SinkTest {
 protected:
  void TearDown() override {
    for (const std::string &line : trace_.lines) {
      EXPECT_LE(line.size(), 511U);
    }
    SinkTest::TearDown();
  }
  int run(const std::string &cmd) {
    return exec_cmd_with_io_print(cmd.c_str(), stdin, sink_, sink_, TraceCapture::record);
  }
};

TEST_F(HostileInputTest, MebibyteCommandLines) {
  struct Case {
    const char *name;
    std::string cmd;
    int result;
    std::size_t lines;  // the command-line line and one per word run
  };
  std::string many_words;
  while (many_words.size() < kMiB) {
    many_words += "a ";
  }
  const Case cases[] = {
      // A word beyond the kernel's limit for one argument: execve fails (E2BIG).
      {"OneHugeWord", "/bin/echo " + std::string(kMiB - 10, 'x'), 0, 3},
      {"BlanksAndTabsOnly", std::string(kMiB, ' ') + std::string(kMiB, '\t'), 0, 1},
      {"ManyWordsAreRefused", many_words, -1, 1},
  };
  for (const Case &c : cases) {
    trace_.lines.clear();
    EXPECT_EQ(run(c.cmd), c.result) << c.name;
    ASSERT_EQ(trace_.lines.size(), c.lines) << c.name;
    EXPECT_EQ(trace_.lines[0], ("  ORIGINAL CMD: " + c.cmd).substr(0, 511)) << c.name;
  }
}

TEST_F(HostileInputTest, HugeArgumentVectors) {
  std::vector<std::string> ten_thousand(10000, "a");
  ten_thousand[0] = "/bin/true";
  Argv small(ten_thousand);
  EXPECT_EQ(exec_cmd_argv_with_io_print(small.get(), stdin, sink_, sink_, TraceCapture::record), 0);
  ASSERT_EQ(trace_.lines.size(), 10000U);
  EXPECT_EQ(trace_.lines.back(), "  arg[9999]: a\n");

  // Beyond what execve takes in all (E2BIG): the child fails to start, 0.
  std::vector<std::string> too_many(100000, std::string(40, 'b'));
  too_many[0] = "/bin/true";
  Argv huge(too_many);
  EXPECT_EQ(exec_cmd_argv_with_io_print(huge.get(), stdin, sink_, sink_, nullptr), 0);
}

TEST_F(HostileInputTest, FormatDirectivesNewlinesAndNonUtf8AreData) {
  const std::string odd = "100%s%n%x\n\xff\xfe\x1b[0m";
  Argv argv{"/bin/echo", odd};
  EXPECT_EQ(exec_cmd_argv_with_io_print(argv.get(), stdin, sink_, sink_, TraceCapture::record), 0);
  std::fflush(sink_);
  EXPECT_EQ(read_file(dir_.file("sink")), odd + "\n");
  EXPECT_EQ(trace_.lines[1], "  arg[1]: " + odd + "\n");

  const std::string path = dir_.file(odd);
  trace_.lines.clear();
  EXPECT_EQ(exec_cmd_with_files_print(("/bin/echo " + odd).c_str(), path.c_str(), path.c_str(),
                                      path.c_str(), TraceCapture::record),
            -1);  // the input does not exist yet
  EXPECT_EQ(trace_.lines[2], "  input: " + path + "\n");
  EXPECT_EQ(trace_.lines.size(), 5U);
  trace_.lines.clear();
  EXPECT_EQ(exec_cmd_with_files_print(("/bin/echo " + odd).c_str(), nullptr, path.c_str(),
                                      path.c_str(), TraceCapture::record),
            0);
  // The command line is split at blanks and tabs only: the newline stays in.
  EXPECT_EQ(trace_.lines[3], "  output: " + path + "\n");
  EXPECT_EQ(trace_.lines[5], "  ORIGINAL CMD: /bin/echo " + odd + "\n");
  EXPECT_EQ(read_file(path), odd + "\n");
}

}  // namespace
}  // namespace kelmar_test
