// Failures that cannot be caused for real: fork and malloc fail on request.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "interposers.h"
#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

using Lines = std::vector<std::string>;

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fds_before_ = count_open_fds();
    forks_at_start_ = forks_seen();
  }
  void TearDown() override {
    fail_forks_with(0);
    fail_mallocs_of_size(0);
    EXPECT_EQ(count_open_fds(), fds_before_);
    EXPECT_TRUE(no_zombie_children());
  }
  TempDir dir_;
  TraceCapture trace_;
  [[nodiscard]] int forks() const { return forks_seen() - forks_at_start_; }
  int fds_before_ = 0;
  int forks_at_start_ = 0;
};

class ForkFailureTest : public FaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(ForkFailureTest, NoChildGivesMinusOneAfterTheArgumentTrace) {
  fail_forks_with(GetParam());
  Argv argv{"/bin/true", "x"};
  const Lines args{"  arg[0]: /bin/true\n", "  arg[1]: x\n"};
  EXPECT_EQ(exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, TraceCapture::record),
            -1);
  EXPECT_EQ(trace_.lines, args);

  trace_.lines.clear();
  EXPECT_EQ(exec_cmd_with_io_print("/bin/true x", stdin, stdout, stderr, TraceCapture::record), -1);
  Lines expected{"  ORIGINAL CMD: /bin/true x\n"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(trace_.lines, expected);

  trace_.lines.clear();
  const std::string out = dir_.file("out");
  EXPECT_EQ(exec_cmd_argv_with_files_print(argv.get(), nullptr, out.c_str(), out.c_str(),
                                           TraceCapture::record),
            -1);
  EXPECT_EQ(trace_.lines.back(), "EXIT exec_cmd_argv_with_files_print [0xFFFFFFFF] -1\n");
  EXPECT_EQ(forks(), 3);
}

INSTANTIATE_TEST_SUITE_P(Errors, ForkFailureTest, ::testing::Values(EAGAIN, ENOMEM),
                         [](const auto &info) { return std::string(strerrorname_np(info.param)); });

TEST_F(FaultTest, WorkingCopyAllocationFailureRunsNothing) {
  if (!malloc_interposed()) {
    GTEST_SKIP() << "a sanitizer's or valgrind's allocator replaces malloc here";
  }
  static const char kCmd[] = "/bin/echo an-unusual-length-x";
  fail_mallocs_of_size(sizeof kCmd);  // the n + 1 bytes of the working copy
  EXPECT_EQ(exec_cmd_with_io_print(kCmd, stdin, stdout, stderr, TraceCapture::record), -1);
  EXPECT_EQ(trace_.lines, Lines{"  ORIGINAL CMD: /bin/echo an-unusual-length-x\n"});

  trace_.lines.clear();
  const std::string out = dir_.file("out");
  EXPECT_EQ(exec_cmd_with_files_print(kCmd, nullptr, out.c_str(), nullptr, TraceCapture::record),
            -1);
  EXPECT_EQ(trace_.lines.size(), 7U);
  EXPECT_EQ(trace_.lines.back(), "EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n");
  EXPECT_EQ(forks(), 0);
  EXPECT_TRUE(file_exists(out));
}

}  // namespace
}  // namespace kelmar_test
