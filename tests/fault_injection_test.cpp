// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Failures that cannot be caused for real (fork, malloc, fopen and fclose fail
// on request), errno for every cause of -1, and children that trace
// themselves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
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

// The symbolic name of the errno values these tests meet, for test names and
// failure messages: strerrorname_np is glibc's alone, and musl has none.
std::string errno_name(int error) {
  // Looks the value up in a fixed table and falls back to the number, so 200 would give
  // "errno200". The results also serve as test names, which may hold letters, digits and
  // underscores but no spaces or dashes.
  struct Name {
    int value;
    const char *name;
  };
  static constexpr Name kNames[] = {
      {0, "0"},           {E2BIG, "E2BIG"},   {EACCES, "EACCES"}, {EAGAIN, "EAGAIN"},
      {EBADF, "EBADF"},   {ECHILD, "ECHILD"}, {EDOM, "EDOM"},     {EINTR, "EINTR"},
      {EINVAL, "EINVAL"}, {EIO, "EIO"},       {EISDIR, "EISDIR"}, {EMFILE, "EMFILE"},
      {ENOENT, "ENOENT"}, {ENOMEM, "ENOMEM"}, {EPERM, "EPERM"},   {ERANGE, "ERANGE"},
  };
  const auto *const found = std::find_if(std::begin(kNames), std::end(kNames),
                                         [error](const Name &n) { return n.value == error; });
  return found != std::end(kNames) ? std::string(found->name) : "errno" + std::to_string(error);
}

// A write to a stream opened for reading only: glibc's fwrite says EBADF;
// musl's sets no errno, so the copier reports its own EIO.
#ifdef __GLIBC__
constexpr int kReadOnlyStreamWriteErrno = EBADF;
#else
constexpr int kReadOnlyStreamWriteErrno = EIO;
#endif

// Base of the fixtures here. It notes the open descriptors and the fork count before a test, and
// afterwards turns off every injection it knows and checks that no descriptor leaked and no child
// was left unreaped. A new kind of injection needs a matching reset in TearDown, because the
// settings live outside the fixture and would otherwise reach the next test.
class FaultTest : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so anything that dir_ and trace_ hold open is already
  // in the baseline.
  void SetUp() override {
    fds_before_ = count_open_fds();
    forks_at_start_ = forks_seen();
  }
  // The resets come first so that the checks below, and the removal of dir_ after them, run
  // without injected failures. They also cover tests that leave early through a skip or a failed
  // ASSERT.
  void TearDown() override {
    fail_forks_with(0);
    fail_mallocs_of_size(0);
    fail_fopen_number(0);
    fail_fcloses_with(0);
    trace_children(false);
    kill_tracee_before(-1);
    EXPECT_EQ(count_open_fds(), fds_before_);
    EXPECT_TRUE(no_zombie_children());
  }
  TempDir dir_;
  TraceCapture trace_;
  // Difference of a running counter, so forks made by earlier tests do not matter. Attempts that
  // fail count too: the tests with a failing fork expect 3 and 1 here, not 0.
  [[nodiscard]] int forks() const { return forks_seen() - forks_at_start_; }
  int fds_before_ = 0;
  int forks_at_start_ = 0;
};

// The parameter is the errno that the injected fork failure sets.
class ForkFailureTest : public FaultTest, public ::testing::WithParamInterface<int> {};

// Takes three forms of the call through a failing fork. The words are traced before the child is
// created, so the argument lines appear although nothing runs, and the path form still closes its
// trace with an EXIT line that carries the -1.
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
  // Three calls, three attempts: a failed fork is reported at once and not tried again, even for
  // EAGAIN.
  EXPECT_EQ(forks(), 3);
}

INSTANTIATE_TEST_SUITE_P(Errors, ForkFailureTest, ::testing::Values(EAGAIN, ENOMEM),
                         [](const auto &info) { return errno_name(info.param); });

// The string form splits a private copy of the line, and this makes the allocation of that copy
// fail. The vector form has no such copy, so the two functions that take a whole line are the ones
// called here.
TEST_F(FaultTest, WorkingCopyAllocationFailureRunsNothing) {
  if (!malloc_interposed()) {
    GTEST_SKIP() << "a sanitizer's or valgrind's allocator replaces malloc here";
  }
  static const char kCmd[] = "/bin/echo an-unusual-length-x";
  // The injection picks its victim by size alone. The text has 29 characters, so sizeof gives 30
  // with the terminator, a size chosen to be unlike that of other blocks. Changing the text is
  // fine as long as the size stays uncommon and still comes from sizeof.
  fail_mallocs_of_size(sizeof kCmd);  // the n + 1 bytes of the working copy
  EXPECT_EQ(exec_cmd_with_io_print(kCmd, stdin, stdout, stderr, TraceCapture::record), -1);
  // No argument lines: the original line is traced before the copy is made, and the words would
  // come out of the copy.
  EXPECT_EQ(trace_.lines, Lines{"  ORIGINAL CMD: /bin/echo an-unusual-length-x\n"});

  trace_.lines.clear();
  const std::string out = dir_.file("out");
  EXPECT_EQ(exec_cmd_with_files_print(kCmd, nullptr, out.c_str(), nullptr, TraceCapture::record),
            -1);
  // Seven lines are ENTER, a blank line, the input, output and error paths, the original command
  // line, and EXIT.
  EXPECT_EQ(trace_.lines.size(), 7U);
  EXPECT_EQ(trace_.lines.back(), "EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n");
  EXPECT_EQ(forks(), 0);
  // The output file exists because the paths are opened before the command line is copied.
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
  // Returns how far this thread's malloc counter moves while the callable runs. Everything inside
  // the lambda counts, including the EXPECT_EQ around the call, which adds nothing as long as it
  // passes. The calls get a null trace callback because a recording one would allocate for the
  // lines it stores.
  const auto mallocs = [](auto call) {
    const int before = mallocs_on_this_thread();
    call();
    return mallocs_on_this_thread() - before;
  };
  // What stdio itself allocates for a stream: to open and close it, and its
  // buffer once it is read. Both opens once first, so no lookup counts.
  std::fclose(std::fopen(out.c_str(), "a"));
  exec_cat_file(in.c_str(), stdout);
  // Measured instead of written as a number, because the blocks a stream needs differ between C
  // libraries.
  const int per_fopen = mallocs([&] { std::fclose(std::fopen(out.c_str(), "a")); });
  // Reading one character makes stdio set up the stream's buffer, even though the file is empty.
  // That is why this figure is kept apart from per_fopen.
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
  // Three streams are opened and closed, but the parent neither reads nor writes them, so none
  // gets a buffer and the cost is three times the plain open.
  EXPECT_EQ(mallocs([&] {
              EXPECT_EQ(exec_cmd_argv_with_files_print(argv.get(), in.c_str(), out.c_str(),
                                                       err.c_str(), nullptr),
                        0);
            }),
            3 * per_fopen);
  // With three null paths no stream is opened, which leaves the one block for the working copy of
  // the line.
  EXPECT_EQ(mallocs([&] {
              EXPECT_EQ(exec_cmd_with_files_print("/bin/true", nullptr, nullptr, nullptr, nullptr),
                        0);
            }),
            1);
  // The source stream is read, so its buffer counts as well. Equality means that the copier takes
  // no heap block of its own.
  EXPECT_EQ(mallocs([&] { EXPECT_EQ(exec_cat_file(in.c_str(), stdout), 0); }), per_read_stream);
}

// Lowers the soft descriptor limit so that exactly `free_below` more
// descriptors can be opened, or to an absolute value, for the life of the
// object.
struct AbsoluteLimit {
  // A type of its own keeps the two constructors of DescriptorLimit apart: a bare 2 means two more
  // descriptors, AbsoluteLimit{2} means a limit of 2.
  rlim_t value;
};

// Changes the soft limit and leaves the hard one, so the destructor may raise it again without
// privileges. Lowering it closes nothing: descriptors already above the limit stay usable, and
// just new ones are refused. Copying is disabled so that the saved value is put back once.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(AbsoluteLimit limit) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit.value;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // Looks for the descriptors in use below 4096, then walks up from 0 until it has passed one free
  // number more than the caller asked for. That extra number is the first one that must be
  // refused.
  explicit DescriptorLimit(int free_below) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    std::set<int> open_fds;
    for (int fd = 0; fd < 4096; ++fd) {
      if (fcntl(fd, F_GETFD) != -1) {
        open_fds.insert(fd);
      }
    }
    rlim_t limit = 0;
    // With 0, 1, 2 and 5 open and free_below 1, the walk counts 3 and 4 as free and leaves limit
    // at 5. The limit set is then 4, which allows 0 to 3: descriptor 3 can be opened, 4 cannot.
    // With free_below 0 the walk ends after 3, and a limit of 3 allows nothing new.
    for (int free = 0; free <= free_below; ++limit) {
      free += open_fds.contains(static_cast<int>(limit)) ? 0 : 1;
    }
    rlimit lowered = saved_;
    // The loop increments once more after the last free number it counted. Subtracting 1 makes
    // that number the limit itself, and a limit is the first value not allowed.
    lowered.rlim_cur = limit - 1;
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  DescriptorLimit(const DescriptorLimit &) = delete;
  DescriptorLimit &operator=(const DescriptorLimit &) = delete;

 private:
  rlimit saved_{};
};

// One row per stream and per way of failing. The same expectations hold for a failure injected
// into fopen and for one met at the process limit.
struct OpenFaultCase {
  const char *name;
  int failing_open;  // 1 input, 2 output, 3 error
  bool by_limit;     // for real, at RLIMIT_NOFILE; else injected
};

void PrintTo(const OpenFaultCase &c, std::ostream *os) { *os << c.name; }

class OpenFaultTest : public FaultTest, public ::testing::WithParamInterface<OpenFaultCase> {};

// The streams are opened in the order input, output, error, and the first failure ends the call.
// The descriptor check in TearDown then proves that the streams opened before the failure were
// closed again.
TEST_P(OpenFaultTest, EachOpenCanFailAndLeavesNothingOpen) {
  const OpenFaultCase &c = GetParam();
  const std::string in = dir_.file("in");
  const std::string out = dir_.file("out");
  const std::string err = dir_.file("err");
  write_file(in, "");
  int result = 0;
  {
    // To make the third open fail, two must succeed, so the limit leaves two descriptors free. The
    // injection counts from 1 and takes the number of the failing open itself.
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
  // Checked outside the block, after the old limit is back, so the checks below have descriptors
  // to work with.
  EXPECT_EQ(result, -1);
  // ENTER, the blank line and the three paths make five lines. This has to be an ASSERT, because
  // the next line steps five elements into the vector.
  ASSERT_GE(trace_.lines.size(), 5U);
  const Lines after(trace_.lines.begin() + 5, trace_.lines.end());
  // When the input cannot be opened the trace stops after the paths, without an EXIT line. A
  // failure of the output or error file does trace EXIT with the -1.
  EXPECT_EQ(after, c.failing_open == 1 ? Lines{}
                                       : Lines{"EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n"});
  // The output file is created by its own open, so it exists just when the third open is the one
  // that fails. The error file is never created, as the call ends at or before its open.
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

// What errno says on return, row by row. The caller's errno is set to a
// sentinel first and the trace callback sets another on every line, so a 0
// result must give the sentinel back and a -1 the call's own cause.
constexpr int kCallersErrno = EDOM;
// No row of the table expects ERANGE, so a call that lets the callback's value through fails its
// row whatever its result is.
constexpr int kCallbacksErrno = ERANGE;

// Sets errno last, since recording the line may change it on its own.
void clobbering_trace(const char *line) {
  TraceCapture::record(line);
  errno = kCallbacksErrno;
}

// Chosen per row and switched on in ErrnoTest just before the call. copy_malloc fails blocks of
// the size of kCopiedLine, so it has an effect on rows that run that very line.
enum class Inject { none, fork_eagain, fork_enomem, copy_malloc, fopen_emfile, fclose_eio };

// Carries the test's directory into the row's function. The rows are built before any fixture
// exists, so they cannot hold paths themselves.
struct ErrnoEnv {
  std::string dir;
  [[nodiscard]] std::string file(const char *name) const { return dir + "/" + name; }
};

// The result and the errno are checked together because a -1 alone does not tell the causes apart.
// A row with -1 and errno 0 stands for a child killed by a signal.
struct ErrnoCase {
  const char *name;
  Inject inject;
  // A plain function pointer, so a lambda in the table may not capture anything. What it needs
  // comes in through env.
  int (*call)(const ErrnoEnv &env);
  int result;
  int error;  // kCallersErrno: left as the caller had it
  int forks;  // children the call tried to create
};

void PrintTo(const ErrnoCase &c, std::ostream *os) { *os << c.name; }

// These four wrappers pass clobbering_trace to the library, so any row that goes through them also
// tests that the callback's errno is not what the caller gets.
int argv_io(char *const argv[], FILE *in, FILE *out, FILE *err) {
  return exec_cmd_argv_with_io_print(argv, in, out, err, clobbering_trace);
}
int argv_files(const char *program, const char *in, const char *out, const char *err) {
  Argv argv{program};
  return exec_cmd_argv_with_files_print(argv.get(), in, out, err, clobbering_trace);
}
int cmd_io(const char *cmd) {
  return exec_cmd_with_io_print(cmd, stdin, stdout, stderr, clobbering_trace);
}
// Output and error share one path, and the input path is null. The file is created even in rows
// where the command line is then refused.
int cmd_files(const char *cmd, const ErrnoEnv &env) {
  const std::string out = env.file("out");
  return exec_cmd_with_files_print(cmd, nullptr, out.c_str(), out.c_str(), clobbering_trace);
}
// The input and output open normally, and the error file fails because its directory does not
// exist. The call then has an open output stream to close, which the row with failing closes
// relies on: the ENOENT must outlast the close error.
int open_missing_error_file(const ErrnoEnv &env) {
  return argv_files("/bin/true", env.file("in").c_str(), env.file("out").c_str(),
                    env.file("missing/err").c_str());
}
// Opening a directory for reading succeeds. The first read is what fails, with EISDIR, so this
// reaches the read step of the copier and not its open step.
int cat_directory(const ErrnoEnv &env) { return exec_cat_file(env.file("subdir").c_str(), stdout); }
// The source must not be empty, or nothing would be written and the read-only target would go
// unnoticed.
int cat_into_read_only_stream(const ErrnoEnv &env) {
  write_file(env.file("data"), "some bytes");
  FILE *read_only = std::fopen(env.file("in").c_str(), "r");
  const int result = exec_cat_file(env.file("data").c_str(), read_only);
  // Kept across the fclose below, which sets its own errno in the row that makes closes fail.
  const int error = errno;
  std::fclose(read_only);
  errno = error;
  return result;
}
// Swapped stdout and stderr take one spare descriptor above 2. The table is
// full (with one descriptor above 2 held, so that fcntl finds none free:
// EMFILE), or the limit is below 3 (fcntl: EINVAL). The child inherits the
// limit, and its program may fail to start; only the call's result counts.
enum class Limit { full, below_three };

// Runs /bin/true under a lowered limit and returns the call's result with the call's errno. The
// unswapped case is the control: it succeeds with the same full table, so the failure of the
// swapped one comes from the spare descriptor alone.
int at_limit(bool swapped, Limit kind) {
  // With 0 to 3 open the limit becomes 4, so a request for a number from 3 up is valid but finds
  // nothing free. Without this descriptor the limit could be 3, and the same request would be
  // rejected as EINVAL.
  const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
  Argv argv{"/bin/true"};
  int result = 0;
  int error = 0;
  {
    std::optional<DescriptorLimit> limit;
    if (kind == Limit::full) {
      limit.emplace(0);
    } else {
      // Here fcntl itself says EINVAL, yet the row expects EMFILE: callers are to see one cause
      // for both kinds of shortage.
      limit.emplace(AbsoluteLimit{2});
    }
    errno = kCallersErrno;
    result = argv_io(argv.get(), stdin, swapped ? stderr : stdout, swapped ? stdout : stderr);
    // Read before the block ends, because the destructor's setrlimit and the close after it may
    // change errno.
    error = errno;
  }
  close(held);
  errno = error;
  return result;
}

// Swapped stdout and stderr whose descriptors 1 and 2 were closed behind
// the streams' backs: there is nothing to copy, so no copy is needed, and
// each slot stays as the child inherits it (closed).
int swap_with_closed_descriptors() {
  // Empties the stdio buffers while 1 and 2 are still open. Text left in them could not be written
  // once the descriptors are closed.
  std::fflush(nullptr);
  // The copies go to 10 or above, out of the way of the slots 0 to 2, and are closed on exec so
  // that the program does not inherit them.
  const int saved_out = fcntl(1, F_DUPFD_CLOEXEC, 10);
  const int saved_err = fcntl(2, F_DUPFD_CLOEXEC, 10);
  // The streams are not told, so stdout and stderr still name descriptors 1 and 2. From here to
  // the dup2 calls nothing should print or open a file: output would be lost, and a new descriptor
  // would land in slot 1.
  close(1);
  close(2);
  Argv argv{"/bin/true"};
  errno = kCallersErrno;
  const int result =
      argv_io(argv.get(), stdin, stderr, stdout);  // NOLINT(readability-suspicious-call-argument)
  const int error = errno;
  // Put back before returning, so that the checks in the caller can report through the usual
  // streams.
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  errno = error;
  return result;
}

// The program and the numbers 2 to 16 make 16 words, one more than the 15 that a line may have.
const char kSixteenWords[] = "/bin/echo 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";
const char kCopiedLine[] = "/bin/echo an-unusual-length-y";  // its n + 1 bytes fail

class ErrnoTest : public FaultTest, public ::testing::WithParamInterface<ErrnoCase> {};

// Prepares the directory, switches on the row's failure, makes the call and compares result, errno
// and fork attempts. The path "missing" is used by several rows and must stay absent from this
// setup.
TEST_P(ErrnoTest, ErrnoSaysWhyAndZeroLeavesItAlone) {
  const ErrnoCase &c = GetParam();
  const ErrnoEnv env{dir_.path()};
  // The files are made before the switch below, so that no injected failure hits the setup instead
  // of the call.
  write_file(env.file("in"), "");
  mkdir(env.file("subdir").c_str(), 0700);
  switch (c.inject) {
    case Inject::none:
      break;
    case Inject::fork_eagain:
      fail_forks_with(EAGAIN);
      break;
    case Inject::fork_enomem:
      fail_forks_with(ENOMEM);
      break;
    case Inject::copy_malloc:
      // Skips this row alone. The other rows do not depend on the interposed malloc.
      if (!malloc_interposed()) {
        GTEST_SKIP() << "a sanitizer's or valgrind's allocator replaces malloc here";
      }
      fail_mallocs_of_size(sizeof kCopiedLine);
      break;
    case Inject::fopen_emfile:
      fail_fopen_number(1);
      break;
    case Inject::fclose_eio:
      fail_fcloses_with(EIO);
      break;
  }
  // Set directly before the call, because the setup above may have changed errno. It is read back
  // right after the call for the same reason: the checks may change it too.
  errno = kCallersErrno;
  const int result = c.call(env);
  const int error = errno;
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(error, c.error) << "errno " << errno_name(error) << ", want " << errno_name(c.error);
  EXPECT_EQ(forks(), c.forks);
}

INSTANTIATE_TEST_SUITE_P(Causes, ErrnoTest,
                         ::
                             testing::Values(ErrnoCase{"NullArgv", Inject::none,
                                                       [](const ErrnoEnv &) {
                                                         return argv_io(nullptr, stdin, stdout,
                                                                        stderr);
                                                       },
                                                       -1, EINVAL, 0},
                                             ErrnoCase{"NullStream", Inject::none,
                                                       [](const ErrnoEnv &) {
                                                         Argv argv{"/bin/true"};
                                                         return argv_io(argv.get(), stdin, stdout,
                                                                        nullptr);
                                                       },
                                                       -1, EINVAL, 0},
                                             ErrnoCase{
                                                 "NullCommandLine", Inject::none,
                                                 [](const ErrnoEnv &) { return cmd_io(nullptr); },
                                                 -1, EINVAL, 0},
                                             ErrnoCase{"NullCommandLineWithFiles", Inject::none,
                                                       [](const ErrnoEnv &env) {
                                                         // The output file opens without trouble, so the null
                                                         // command line is the first thing to fail. Compare
                                                         // the later row where the input is missing as well.
                                                         return cmd_files(nullptr, env);
                                                       },
                                                       -1, EINVAL, 0},
                                             ErrnoCase{"SixteenWords", Inject::none,
                                                       [](const ErrnoEnv &) {
                                                         return cmd_io(kSixteenWords);
                                                       },
                                                       -1, E2BIG, 0},
                                             ErrnoCase{"SixteenWordsWithFiles", Inject::none,
                                                       [](const ErrnoEnv &env) {
                                                         return cmd_files(kSixteenWords, env);
                                                       },
                                                       -1, E2BIG, 0},
                                             ErrnoCase{"NoMemoryForTheWorkingCopy",
                                                       Inject::copy_malloc,
                                                       [](const ErrnoEnv &env) {
                                                         return cmd_files(kCopiedLine, env);
                                                       },
                                                       -1, ENOMEM, 0},
                                             ErrnoCase{"MissingInput", Inject::none,
                                                       [](const ErrnoEnv &env) {
                                                         return argv_files(
                                                             "/bin/true",
                                                             env.file("missing").c_str(), nullptr,
                                                             nullptr);
                                                       },
                                                       -1, ENOENT, 0},
                                             ErrnoCase{"OutputIsADirectory", Inject::none,
                                                       [](const ErrnoEnv &env) {
                                                         // A directory cannot be opened for writing, so
                                                         // unlike in the copying rows the failure comes from
                                                         // the open.
                                                         return argv_files(
                                                             "/bin/true", env.file("in").c_str(),
                                                             env.file("subdir").c_str(), nullptr);
                                                       },
                                                       -1, EISDIR, 0},
                                             ErrnoCase{"ErrorDirectoryMissing", Inject::none,
                                                       open_missing_error_file, -1, ENOENT, 0},
                                             ErrnoCase{"OpenAtDescriptorLimit",
                                                       Inject::fopen_emfile,
                                                       [](const ErrnoEnv &env) {
                                                         // Just the input has a path, so the injected failure
                                                         // of the first open falls on it.
                                                         return argv_files("/bin/true",
                                                                           env.file("in").c_str(),
                                                                           nullptr, nullptr);
                                                       },
                                                       -1, EMFILE, 0},
                                             ErrnoCase{"ForkEagain", Inject::fork_eagain,
                                                       [](const ErrnoEnv &env) {
                                                         // The fork count is 1 although no child comes to
                                                         // exist, because a failed attempt is counted.
                                                         return cmd_files("/bin/true", env);
                                                       },
                                                       -1, EAGAIN, 1},
                                             ErrnoCase{"ForkEnomem", Inject::fork_enomem,
                                                       [](const ErrnoEnv &) {
                                                         Argv argv{"/bin/true"};
                                                         return argv_io(argv.get(), stdin, stdout,
                                                                        stderr);
                                                       },
                                                       -1, ENOMEM, 1},
                                             ErrnoCase{"WaitFailsWithSigchldIgnored", Inject::none,
                                                       [](const ErrnoEnv &) {
                                                         // While SIGCHLD is ignored, Linux discards
                                                         // terminated children by itself. The wait then ends
                                                         // with ECHILD and the exit status is lost, so the
                                                         // call gives -1 even though the program ran.
                                                         struct sigaction ignore {};
                                                         struct sigaction old {};
                                                         ignore.sa_handler = SIG_IGN;
                                                         sigaction(SIGCHLD, &ignore, &old);
                                                         const int r = cmd_io("/bin/true");
                                                         // Saved around the second sigaction, which brings
                                                         // back the old handling before the row is judged.
                                                         const int e = errno;
                                                         sigaction(SIGCHLD, &old, nullptr);
                                                         errno = e;
                                                         return r;
                                                       },
                                                       -1, ECHILD, 1},
                                             ErrnoCase{"KilledBySignal", Inject::none,
                                                       [](const ErrnoEnv &env) {
                                                         // The splitter knows no quotes, so the script must
                                                         // be one word without blanks. The shell expands
                                                         // ${IFS} and runs kill -KILL $$ on itself.
                                                         return cmd_files(
                                                             "/bin/sh -c kill${IFS}-KILL${IFS}$$",
                                                             env);
                                                       },
                                                       -1, 0, 1},
                                             ErrnoCase{"KilledWhileClosesFail", Inject::fclose_eio,
                                                       [](const ErrnoEnv &env) {
                                                         // Two things go wrong: the child dies from a signal
                                                         // and closing the files fails with EIO. The signal
                                                         // decides, so errno must be 0.
                                                         return cmd_files(
                                                             "/bin/sh -c kill${IFS}-TERM${IFS}$$",
                                                             env);
                                                       },
                                                       -1, 0, 1},
                                             ErrnoCase{"ExitedWhileClosesFail", Inject::fclose_eio,
                                                       [](const ErrnoEnv &env) {
                                                         // The exec functions do not report a failed close of
                                                         // their files, and the exit status 9 does not count
                                                         // as a failure either. The result is 0 with errno
                                                         // untouched.
                                                         return cmd_files("/bin/sh -c exit${IFS}9",
                                                                          env);
                                                       },
                                                       0, kCallersErrno, 1},
                                             ErrnoCase{"ProgramThatCannotStartStillGivesZero",
                                                       Inject::none,
                                                       [](const ErrnoEnv &) {
                                                         // The program fails to start in the child, after the
                                                         // fork succeeded. The parent sees a child that
                                                         // exited, which counts as 0.
                                                         return cmd_io("/nonexistent/program");
                                                       },
                                                       0, kCallersErrno, 1},
                                             ErrnoCase{
                                                 "NullProgramPathStillForks", Inject::none,
                                                 [](const ErrnoEnv &) {
                                                   // A vector whose first entry is null differs from a
                                                   // null vector: the latter is refused with EINVAL
                                                   // before any fork, this one still gets a child.
                                                   char *argv[] = {nullptr};
                                                   return argv_io(argv, stdin, stdout, stderr);
                                                 },
                                                 0, kCallersErrno, 1},
                                             ErrnoCase{"EmptyLineStillForks", Inject::none,
                                                       [](const ErrnoEnv &) { return cmd_io(""); },
                                                       0, kCallersErrno, 1},
                                             ErrnoCase{"BlanksAndTabsStillFork", Inject::none,
                                                       [](const ErrnoEnv &env) {
                                                         // Blanks and tabs leave no words, so the call
                                                         // behaves as for an empty line and creates a child
                                                         // that has no program to run.
                                                         return cmd_files(" \t ", env);
                                                       },
                                                       0, kCallersErrno, 1},
                                             ErrnoCase{
                                                 "CatCopied", Inject::none,
                                                 [](const ErrnoEnv &env) {
                                                   return exec_cat_file(env.file("in").c_str(),
                                                                        stdout);
                                                 },
                                                 0, kCallersErrno, 0},
                                             ErrnoCase{"CatNullArguments", Inject::none,
                                                       [](const ErrnoEnv &) {
                                                         // A null path counts as nothing to copy: the result
                                                         // is 0 and errno stays as it was, whereas the exec
                                                         // functions answer a null command with EINVAL.
                                                         return exec_cat_file(nullptr, stdout);
                                                       },
                                                       0, kCallersErrno, 0},
                                             ErrnoCase{"CatCannotOpen", Inject::none,
                                                       [](const ErrnoEnv &env) {
                                                         return exec_cat_file(
                                                             env.file("missing").c_str(), stdout);
                                                       },
                                                       -1, ENOENT, 0},
                                             ErrnoCase{"CatCannotRead", Inject::none, cat_directory,
                                                       -1, EISDIR, 0},
                                             ErrnoCase{"CatCannotWrite", Inject::none,
                                                       cat_into_read_only_stream, -1,
                                                       kReadOnlyStreamWriteErrno, 0},
                                             ErrnoCase{"CatCannotClose", Inject::fclose_eio,
                                                       [](const ErrnoEnv &env) {
                                                         // The empty file is read without trouble, which
                                                         // leaves the failed close as the one possible cause.
                                                         // Unlike the exec functions, the copier reports it.
                                                         return exec_cat_file(
                                                             env.file("in").c_str(), stdout);
                                                       },
                                                       -1, EIO, 0},
                                             // When two causes hold, the first step that fails
                                             // decides.
                                             ErrnoCase{"SixteenWordsWithANullStream", Inject::none,
                                                       [](const ErrnoEnv &) {
                                                         // Splitting comes before the streams are checked, so
                                                         // E2BIG wins over the EINVAL that the null output
                                                         // would give by itself.
                                                         return exec_cmd_with_io_print(
                                                             kSixteenWords, stdin, nullptr, stderr,
                                                             clobbering_trace);
                                                       },
                                                       -1, E2BIG, 0},
                                             ErrnoCase{
                                                 "NoMemoryWithANullStream", Inject::copy_malloc,
                                                 [](const ErrnoEnv &) {
                                                   // The copy is allocated before the streams are
                                                   // checked, so ENOMEM wins over EINVAL.
                                                   return exec_cmd_with_io_print(kCopiedLine, stdin,
                                                                                 stdout, nullptr,
                                                                                 clobbering_trace);
                                                 },
                                                 -1, ENOMEM, 0},
                                             ErrnoCase{
                                                 "MissingInputWithANullCommandLine", Inject::none,
                                                 [](const ErrnoEnv &env) {
                                                   // The files are opened before the command line is
                                                   // looked at, so ENOENT wins over EINVAL.
                                                   return exec_cmd_with_files_print(
                                                       nullptr, env.file("missing").c_str(),
                                                       nullptr, nullptr, clobbering_trace);
                                                 },
                                                 -1, ENOENT, 0},
                                             ErrnoCase{"ErrorFileCannotOpenAndOutputCloseFails",
                                                       Inject::fclose_eio, open_missing_error_file,
                                                       -1, ENOENT, 0},
                                             ErrnoCase{"CatCannotReadAndCannotClose",
                                                       Inject::fclose_eio, cat_directory, -1,
                                                       EISDIR, 0},
                                             ErrnoCase{"CatCannotWriteAndCannotClose",
                                                       Inject::fclose_eio,
                                                       cat_into_read_only_stream, -1,
                                                       kReadOnlyStreamWriteErrno, 0},
                                             ErrnoCase{
                                                 "CatOntoItselfAndCannotClose", Inject::fclose_eio,
                                                 [](const ErrnoEnv &env) {
                                                   // Append mode opens the file without truncating it.
                                                   // Source and target are then the same file, which
                                                   // the copier refuses with EINVAL even though this
                                                   // one is empty, and the failed close that follows
                                                   // must not replace that errno.
                                                   FILE *self =
                                                       std::fopen(env.file("in").c_str(), "a");
                                                   const int r =
                                                       exec_cat_file(env.file("in").c_str(), self);
                                                   const int e = errno;
                                                   std::fclose(self);
                                                   errno = e;
                                                   return r;
                                                 },
                                                 -1, EINVAL, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Both failing rows expect no fork, so the spare descriptor has to be obtained before the child is
// created. In the other two rows none is needed, and the call goes through with one fork.
INSTANTIATE_TEST_SUITE_P(
    SpareDescriptor, ErrnoTest,
    ::testing::Values(ErrnoCase{"SwapWithNoSpareDescriptor", Inject::none,
                                [](const ErrnoEnv &) { return at_limit(true, Limit::full); }, -1,
                                EMFILE, 0},
                      ErrnoCase{"SwapWithALimitBelowThree", Inject::none,
                                [](const ErrnoEnv &) { return at_limit(true, Limit::below_three); },
                                -1, EMFILE, 0},
                      ErrnoCase{"SwapOfClosedDescriptorsNeedsNoSpareDescriptor", Inject::none,
                                [](const ErrnoEnv &) { return swap_with_closed_descriptors(); }, 0,
                                kCallersErrno, 1},
                      ErrnoCase{"NoSwapNeedsNoSpareDescriptor", Inject::none,
                                [](const ErrnoEnv &) { return at_limit(false, Limit::full); }, 0,
                                kCallersErrno, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The copy itself succeeds and just the close of the source fails. The result must be -1, yet all
// 300 bytes must have arrived, so a caller cannot take -1 to mean that nothing was written.
TEST_F(FaultTest, CatFileGivesMinusOneWhenTheCloseFailsAfterAWholeCopy) {
  const std::string path = dir_.file("source");
  write_file(path, std::string(300, 'x'));
  // Zero-filled and larger than the 300 bytes copied, so the std::string built from it below ends
  // at the right place.
  char buffer[512] = {};
  FILE *out = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(out, nullptr);
  fail_fcloses_with(EIO);
  errno = 0;
  EXPECT_EQ(exec_cat_file(path.c_str(), out), -1);
  EXPECT_EQ(errno, EIO);
  // Switched off before the test closes its own stream. The flush is needed because the bytes may
  // still sit in that stream's buffer and not in the array.
  fail_fcloses_with(0);
  std::fflush(out);
  EXPECT_EQ(std::string(buffer), std::string(300, 'x'));
  std::fclose(out);
}

// Children that make themselves traced (PTRACE_TRACEME as their first step,
// by the interposed clone or fork): the call must still return only once the child
// has terminated, with its signals taking their course, and reap it.
bool ptrace_available() {
  // Tries the request in a child and reads the answer from its exit status, so the test process
  // itself is not traced. It has to run before trace_children(true): a child that is traced
  // already gets an error from a second PTRACE_TRACEME.
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit leaves without flushing the stdio buffers copied from the parent, which would
    // otherwise be printed twice.
    _exit(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TracedCase {
  const char *name;
  // Passed to the shell as one argument of the vector form, so it is never split and may hold
  // blanks and quotes.
  const char *script;
  int result;
  int error;
  const char *output;
};

void PrintTo(const TracedCase &c, std::ostream *os) { *os << c.name; }

class TracedChildTest : public FaultTest, public ::testing::WithParamInterface<TracedCase> {};

// A traced child stops on signals, and a wait by its parent reports those stops as well as the
// end. The call must tell them apart, let the child go on, and return when it has really ended.
// The output shows how far the script got.
TEST_P(TracedChildTest, CallEndsOnlyWhenTheTracedChildHasTerminated) {
  const TracedCase &c = GetParam();
  if (!ptrace_available()) {
    GTEST_SKIP() << "no ptrace here (qemu-user emulates none)";
  }
  const std::string out = dir_.file("out");
  Argv argv{"/bin/sh", "-c", c.script};
  // Switched on as late as possible and off right after the call, so that no other child of the
  // test is affected.
  trace_children(true);
  errno = kCallersErrno;
  const int result = exec_cmd_argv_with_files_print(argv.get(), nullptr, out.c_str(), out.c_str(),
                                                    clobbering_trace);
  const int error = errno;
  trace_children(false);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(error, c.error);
  EXPECT_EQ(read_file(out), c.output);
}

// A traced process gets a SIGTRAP after an execve, and its default action kills, so the first two
// rows would give -1 if it were passed on. In the second the shell replaces itself and causes
// another one. In the stopped row a background job waits 0.2 seconds before sending SIGCONT, so a
// call that took the stop for the end would return without "resumed" in the file.
INSTANTIATE_TEST_SUITE_P(
    Traced, TracedChildTest,
    ::testing::Values(
        // The SIGTRAP after execve must not reach the program.
        TracedCase{"RunsNormally", "echo ran", 0, kCallersErrno, "ran\n"},
        TracedCase{"EveryExecveOfItsOwn", "echo first; exec /bin/echo second", 0, kCallersErrno,
                   "first\nsecond\n"},
        // The signal it stopped with is delivered: the handler runs.
        TracedCase{"SurvivesAHandledSignal", "trap 'echo caught' USR1; kill -USR1 $$; echo after",
                   0, kCallersErrno, "caught\nafter\n"},
        TracedCase{"StoppedThenContinued",
                   "(sleep 0.2; kill -CONT $$) & kill -STOP $$; echo resumed", 0, kCallersErrno,
                   "resumed\n"},
        TracedCase{"KilledByTheSignalItStoppedWith", "echo before; kill -TERM $$; echo after", -1,
                   0, "before\n"},
        TracedCase{"KilledBySigkill", "kill -KILL $$; echo after", -1, 0, ""},
        // Only its own SIGTRAP is dropped; one from another process (here
        // its background job) takes its course.
        TracedCase{"KilledByASigtrapFromAnotherProcess",
                   "ulimit -c 0; echo before; kill -TRAP $$ & wait; echo after", -1, 0,
                   "before\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A traced child killed between the wait that saw it stop and the request
// that lets it go: the request finds it gone, and the next wait must report
// the kill and reap it.
struct KilledCase {
  const char *name;
  int request;         // the ptrace request that finds the child gone
  const char *output;  // what the child wrote before it was killed
};

void PrintTo(const KilledCase &c, std::ostream *os) { *os << c.name; }

class KilledWhileStoppedTest : public FaultTest,
                               public ::testing::WithParamInterface<KilledCase> {};

// Arranges for the child to be gone at the moment the library makes the given ptrace request, so
// that the request fails. The call must not take that failure for its own result: it has to wait
// again, which also collects the child.
TEST_P(KilledWhileStoppedTest, RequestOnAGoneChildStillEndsTheCall) {
  const KilledCase &c = GetParam();
  if (!ptrace_available()) {
    GTEST_SKIP() << "no ptrace here (qemu-user emulates none)";
  }
  const std::string out = dir_.file("out");
  // The script writes one line before it signals itself. Neither "caught" nor "after" may show up
  // in any row, because the child is killed before the signal is handed back.
  Argv argv{"/bin/sh", "-c", "trap 'echo caught' USR1; echo before; kill -USR1 $$; echo after"};
  trace_children(true);
  // Armed after ptrace_available has made its own request, and disarmed with -1 below, which
  // matches no request.
  kill_tracee_before(c.request);
  errno = kCallersErrno;
  const int result = exec_cmd_argv_with_files_print(argv.get(), nullptr, out.c_str(), out.c_str(),
                                                    clobbering_trace);
  const int error = errno;
  kill_tracee_before(-1);
  trace_children(false);
  EXPECT_EQ(result, -1);
  // The 0 marks death by signal. An errno left over from the failed request, such as ESRCH, would
  // wrongly tell the caller that the call itself had failed.
  EXPECT_EQ(error, 0);
  EXPECT_EQ(read_file(out), c.output);
}

// The first two rows kill the child at the stop after its execve, before the shell has run a line,
// so the file stays empty. The third lets it run up to its own SIGUSR1, by which time "before" has
// been written.
INSTANTIATE_TEST_SUITE_P(
    Races, KilledWhileStoppedTest,
    ::testing::Values(
        // The stop after its execve: asking where the SIGTRAP came from, or resuming it.
        KilledCase{"BeforeAskingWhoSentTheTrap", PTRACE_GETSIGINFO, ""},
        KilledCase{"BeforeResumingAfterExecve", PTRACE_CONT, ""},
        // The stop on SIGUSR1: handing the signal back.
        KilledCase{"BeforeDetachingWithItsSignal", PTRACE_DETACH, "before\n"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmar_test
