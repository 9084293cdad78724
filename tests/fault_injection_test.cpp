// Failures that cannot be caused for real: fork and malloc fail on request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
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
    fail_fopen_number(0);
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

// Heap use of one call, counted by the interposed malloc: none of the
// library's own for the vector and path forms, one block for the string form.
TEST_F(FaultTest, HeapAllocationsPerCall) {
  if (!malloc_interposed()) {
    GTEST_SKIP() << "a sanitizer's or valgrind's allocator replaces malloc here";
  }
  const std::string in = dir_.file("in");
  const std::string out = dir_.file("out");
  const std::string err = dir_.file("err");
  write_file(in, "");
  Argv argv{"/bin/true"};
  const auto mallocs = [](auto call) {
    const int before = mallocs_on_this_thread();
    call();
    return mallocs_on_this_thread() - before;
  };
  // What stdio itself allocates for a stream: to open and close it, and its
  // buffer once it is read. Both opens once first, so no lookup counts.
  std::fclose(std::fopen(out.c_str(), "a"));
  exec_cat_file(in.c_str(), stdout);
  const int per_fopen = mallocs([&] { std::fclose(std::fopen(out.c_str(), "a")); });
  const int per_read_stream = mallocs([&] {
    FILE *file = std::fopen(in.c_str(), "r");
    std::fgetc(file);
    std::fclose(file);
  });
  EXPECT_EQ(mallocs([&] {
              EXPECT_EQ(exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr), 0);
            }),
            0);
  EXPECT_EQ(mallocs([&] {
              EXPECT_EQ(exec_cmd_with_io_print("/bin/true", stdin, stdout, stderr, nullptr), 0);
            }),
            1);
  EXPECT_EQ(mallocs([&] {
              EXPECT_EQ(exec_cmd_argv_with_files_print(argv.get(), in.c_str(), out.c_str(),
                                                       err.c_str(), nullptr),
                        0);
            }),
            3 * per_fopen);
  EXPECT_EQ(mallocs([&] {
              EXPECT_EQ(exec_cmd_with_files_print("/bin/true", nullptr, nullptr, nullptr, nullptr),
                        0);
            }),
            1);
  EXPECT_EQ(mallocs([&] { EXPECT_EQ(exec_cat_file(in.c_str(), stdout), 0); }), per_read_stream);
}

// Lowers the soft descriptor limit so that exactly `free_below` more
// descriptors can be opened, for the life of the object.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int free_below) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    std::set<int> open_fds;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) {
        open_fds.insert(fd);
      }
    }
    rlim_t limit = 0;
    for (int free = 0; free <= free_below; ++limit) {
      free += open_fds.contains(static_cast<int>(limit)) ? 0 : 1;
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = limit - 1;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit &) = delete;
  DescriptorLimit &operator=(const DescriptorLimit &) = delete;

 private:
  rlimit saved_{};
};

struct OpenFaultCase {
  const char *name;
  int failing_open;  // 1 input, 2 output, 3 error
  bool by_limit;     // for real, at RLIMIT_NOFILE; else injected
};

void PrintTo(const OpenFaultCase &c, std::ostream *os) { *os << c.name; }

class OpenFaultTest : public FaultTest, public ::testing::WithParamInterface<OpenFaultCase> {};

TEST_P(OpenFaultTest, EachOpenCanFailAndLeavesNothingOpen) {
  const OpenFaultCase &c = GetParam();
  const std::string in = dir_.file("in");
  const std::string out = dir_.file("out");
  const std::string err = dir_.file("err");
  write_file(in, "");
  int result = 0;
  {
    const int successful_opens = c.failing_open - 1;
    std::optional<DescriptorLimit> limit;
    if (c.by_limit) {
      limit.emplace(successful_opens);
    } else {
      fail_fopen_number(c.failing_open);
    }
    result = exec_cmd_with_files_print("/bin/true", in.c_str(), out.c_str(), err.c_str(),
                                       TraceCapture::record);
  }
  EXPECT_EQ(result, -1);
  ASSERT_GE(trace_.lines.size(), 5U);
  const Lines after(trace_.lines.begin() + 5, trace_.lines.end());
  EXPECT_EQ(after, c.failing_open == 1 ? Lines{}
                                       : Lines{"EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n"});
  EXPECT_EQ(file_exists(out), c.failing_open == 3);
  EXPECT_FALSE(file_exists(err));
  EXPECT_EQ(forks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Opens, OpenFaultTest,
                         ::testing::Values(OpenFaultCase{"InputInjected", 1, false},
                                           OpenFaultCase{"OutputInjected", 2, false},
                                           OpenFaultCase{"ErrorInjected", 3, false},
                                           OpenFaultCase{"InputAtDescriptorLimit", 1, true},
                                           OpenFaultCase{"OutputAtDescriptorLimit", 2, true},
                                           OpenFaultCase{"ErrorAtDescriptorLimit", 3, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmar_test
