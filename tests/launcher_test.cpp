// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// exec_cmd_argv_with_io_print: results, the argument trace, and which
// descriptors the child ends up with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelmar_utils.h"
#include "sink_test.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

using Lines = std::vector<std::string>;

int run(Argv argv, FILE *out, exec_print_fn print_fn = TraceCapture::record) {
  return exec_cmd_argv_with_io_print(argv.get(), stdin, out, out, print_fn);
}

using LauncherTest = SinkTest;

struct ResultCase {
  const char *name;
  std::vector<std::string> argv;
  int result;
};

void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }

class LauncherResultTest : public LauncherTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(LauncherResultTest, ResultSaysOnlyWhetherTheChildExited) {
  const ResultCase &c = GetParam();
  EXPECT_EQ(run(Argv(c.argv), sink_), c.result);
  Lines expected;
  for (std::size_t i = 0; i < c.argv.size(); ++i) {
    expected.push_back("  arg[" + std::to_string(i) + "]: " + c.argv[i] + "\n");
  }
  EXPECT_EQ(trace_.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Results, LauncherResultTest,
    ::testing::Values(
        ResultCase{"True", {"/bin/true"}, 0},
        ResultCase{"ExitStatus3", {"/bin/sh", "-c", "exit 3"}, 0},
        ResultCase{"ExitStatus127", {"/bin/sh", "-c", "exit 127"}, 0},
        ResultCase{"KilledBySigkill", {"/bin/sh", "-c", "kill -KILL $$"}, -1},
        ResultCase{"KilledBySigterm", {"/bin/sh", "-c", "kill -TERM $$"}, -1},
        ResultCase{"MissingProgram", {"/nonexistent/program", "x"}, 0},
        ResultCase{"NotExecutable", {"/etc/passwd"}, 0}, ResultCase{"Directory", {"/tmp"}, 0},
        ResultCase{"BareNameIsNotSearched", {"true"}, 0},
        ResultCase{"BlanksStayInOneArgument", {"/bin/sh", "-c", "test \"$0\" = 'a b'", "a b"}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LauncherTest, ArgumentsReachTheProgramUnchanged) {
  EXPECT_EQ(run(Argv{"/bin/echo", "a b", "$HOME", "*", "100%s"}, sink_), 0);
  EXPECT_EQ(sink_text(), "a b $HOME * 100%s\n");
}

TEST_F(LauncherTest, BareNameRunsOnlyFromTheWorkingDirectory) {
  // "touch" is on the search path; only a file of that name in the working
  // directory may run.
  const std::string marker = dir_.file("touched");
  char *const old_cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(run(Argv{"touch", marker}, sink_), 0);
  EXPECT_FALSE(file_exists(marker));
  ASSERT_EQ(symlink("/bin/touch", dir_.file("touch").c_str()), 0);
  EXPECT_EQ(run(Argv{"touch", marker}, sink_), 0);
  EXPECT_TRUE(file_exists(marker));
  EXPECT_EQ(chdir(old_cwd), 0);
  free(old_cwd);  // NOLINT: getcwd's buffer
}

TEST_F(LauncherTest, NullProgramPathStillCreatesAChildAndTracesNothing) {
  char *argv[] = {nullptr};
  EXPECT_EQ(exec_cmd_argv_with_io_print(argv, stdin, sink_, sink_, TraceCapture::record), 0);
  EXPECT_EQ(trace_.lines, Lines{});
}

TEST_F(LauncherTest, NullCallbackRunsTheSame) {
  EXPECT_EQ(run(Argv{"/bin/echo", "quiet"}, sink_, nullptr), 0);
  EXPECT_EQ(run(Argv{"/bin/sh", "-c", "kill -KILL $$"}, sink_, nullptr), -1);
  EXPECT_EQ(sink_text(), "quiet\n");
}

TEST_F(LauncherTest, ChildRunsWithTheCallersEnvironmentAsItIsNow) {
  // Changed after the process started, so no copy taken earlier will do.
  ASSERT_EQ(setenv("KELMAR_TEST_KEPT", "a value with blanks", 1), 0);
  ASSERT_EQ(setenv("KELMAR_TEST_GONE", "x", 1), 0);
  ASSERT_EQ(unsetenv("KELMAR_TEST_GONE"), 0);
  EXPECT_EQ(
      run(Argv{"/bin/sh", "-c", R"(echo "$KELMAR_TEST_KEPT|${KELMAR_TEST_GONE-unset}")"}, sink_),
      0);
  unsetenv("KELMAR_TEST_KEPT");
  EXPECT_EQ(sink_text(), "a value with blanks|unset\n");
}

// A stream on descriptor 0 given for output or error: the child's 1 or 2 must
// refer to what 0 refers to (a slot sourced from descriptor 0 is no
// "keep inherited" marker).
struct ZeroSourceCase {
  const char *name;
  bool as_output;  // else as error
  const char *on_zero, *caller_out, *caller_err;
};

void PrintTo(const ZeroSourceCase &c, std::ostream *os) { *os << c.name; }

class ZeroSourceTest : public ::testing::TestWithParam<ZeroSourceCase> {};

TEST_P(ZeroSourceTest, StreamOnDescriptorZeroFeedsTheSlot) {
  const ZeroSourceCase &c = GetParam();
  TempDir dir;
  StdRedirect redirect(dir, "");
  const std::string zero = dir.file("zero");
  const int file = open(zero.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, 0);
  close(file);
  Argv argv{"/bin/sh", "-c", "echo out; echo err >&2"};
  const int result = exec_cmd_argv_with_io_print(argv.get(), stdin, c.as_output ? stdin : stdout,
                                                 c.as_output ? stderr : stdin, nullptr);
  redirect.restore();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(zero), c.on_zero);
  EXPECT_EQ(read_file(redirect.out_path), c.caller_out);
  EXPECT_EQ(read_file(redirect.err_path), c.caller_err);
}

INSTANTIATE_TEST_SUITE_P(Slots, ZeroSourceTest,
                         ::testing::Values(ZeroSourceCase{"AsOutput", true, "out\n", "", "err\n"},
                                           ZeroSourceCase{"AsError", false, "err\n", "out\n", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LauncherTest, BadArgumentsGiveMinusOneWithoutChildOrTrace) {
  Argv argv{"/bin/sh", "-c", "echo ran"};
  EXPECT_EQ(exec_cmd_argv_with_io_print(nullptr, stdin, sink_, sink_, TraceCapture::record), -1);
  EXPECT_EQ(exec_cmd_argv_with_io_print(argv.get(), nullptr, sink_, sink_, TraceCapture::record),
            -1);
  EXPECT_EQ(exec_cmd_argv_with_io_print(argv.get(), stdin, nullptr, sink_, TraceCapture::record),
            -1);
  EXPECT_EQ(exec_cmd_argv_with_io_print(argv.get(), stdin, sink_, nullptr, TraceCapture::record),
            -1);
  EXPECT_EQ(trace_.lines, Lines{});
  EXPECT_EQ(sink_text(), "");
}

TEST_F(LauncherTest, StopAndContinueDoNotEndTheWait) {
  // The child stops itself; a grandchild continues it a little later.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      run(Argv{"/bin/sh", "-c", "(sleep 0.3; kill -CONT $$) & kill -STOP $$; echo resumed"}, sink_),
      0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(sink_text(), "resumed\n");
}

TEST_F(LauncherTest, TraceLinesAreCutAt255Characters) {
  const std::string fits(244, 'a');  // "  arg[1]: " + 244 + "\n" = 255
  const std::string cut(245, 'b');
  const std::string fits10(243, 'c');  // "  arg[10]: " is one wider
  const std::string cut10(244, 'd');
  std::vector<std::string> words{"/bin/true", fits, cut};
  words.resize(10, "x");
  words.push_back(fits10);
  words.push_back(cut10);
  EXPECT_EQ(run(Argv(words), sink_), 0);
  ASSERT_EQ(trace_.lines.size(), 12U);
  EXPECT_EQ(trace_.lines[1], "  arg[1]: " + fits + "\n");
  EXPECT_EQ(trace_.lines[2], "  arg[2]: " + cut);  // only the newline is lost
  EXPECT_EQ(trace_.lines[9], "  arg[9]: x\n");
  EXPECT_EQ(trace_.lines[10], "  arg[10]: " + fits10 + "\n");
  EXPECT_EQ(trace_.lines[11], "  arg[11]: " + cut10);  // only the newline is lost
  EXPECT_EQ(trace_.lines[2].size(), 255U);
  EXPECT_EQ(trace_.lines[11].size(), 255U);
}

TEST_F(LauncherTest, UnflushedCallerOutputLandsAfterTheChildsOnlyOnce) {
  std::fputs("caller\n", sink_);  // still in the stream's buffer
  EXPECT_EQ(run(Argv{"/bin/echo", "child"}, sink_), 0);
  EXPECT_EQ(run(Argv{"/nonexistent"}, sink_), 0);  // a failed start flushes nothing
  EXPECT_EQ(sink_text(), "child\ncaller\n");
}

TEST_F(LauncherTest, ChildKeepsOtherDescriptorsUnlessCloseOnExec) {
  const int kept = open("/dev/null", O_RDONLY);
  const int dropped = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string script = "test -e /proc/self/fd/" + std::to_string(kept) +
                             " && echo kept; test -e /proc/self/fd/" + std::to_string(dropped) +
                             " || echo dropped";
  EXPECT_EQ(run(Argv{"/bin/sh", "-c", script}, sink_), 0);
  EXPECT_EQ(sink_text(), "kept\ndropped\n");
  close(kept);
  close(dropped);
}

// Which stream goes in each slot, and where the child's lines land. The
// child reads a line and writes "out <line>" to 1 and "err <line>" to 2.
enum class Stream { std_in, std_out, std_err, file, input_file, alias_fd1, alias_fd1_cloexec };

struct IdentityCase {
  const char *name;
  Stream in, out, err;
  const char *caller_out;  // what reaches the caller's descriptor 1
  const char *caller_err;  // ... descriptor 2
  const char *file;        // ... the test's own file
};

void PrintTo(const IdentityCase &c, std::ostream *os) { *os << c.name; }

class StreamIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(StreamIdentityTest, ChildDescriptorsFollowTheCallersStreams) {
  const IdentityCase &c = GetParam();
  TempDir dir;
  write_file(dir.file("input"), "from-file\n");
  FILE *file = std::fopen(dir.file("file").c_str(), "w");
  FILE *input = std::fopen(dir.file("input").c_str(), "r");
  ASSERT_TRUE(file && input);
  StdRedirect redirect(dir, "from-stdin\n");
  const bool on_fd1 = c.out == Stream::alias_fd1 || c.out == Stream::alias_fd1_cloexec;
  // A stream that is not the object stdout but sits on descriptor 1.
  FILE *alias = on_fd1 ? fdopen(1, "w") : nullptr;
  if (c.out == Stream::alias_fd1_cloexec) {
    fcntl(1, F_SETFD, FD_CLOEXEC);
  }
  const auto pick = [&](Stream s) -> FILE * {
    switch (s) {
      case Stream::std_in:
        return stdin;
      case Stream::std_out:
        return stdout;
      case Stream::std_err:
        return stderr;
      case Stream::file:
        return file;
      case Stream::input_file:
        return input;
      case Stream::alias_fd1:
      case Stream::alias_fd1_cloexec:
        return alias;
    }
    return nullptr;
  };
  Argv argv{"/bin/sh", "-c", R"(read line; echo "out $line"; echo "err $line" >&2)"};
  const int result =
      exec_cmd_argv_with_io_print(argv.get(), pick(c.in), pick(c.out), pick(c.err), nullptr);
  if (alias != nullptr) {
    std::fclose(alias);  // closes descriptor 1, which restore() puts back
  }
  redirect.restore();
  std::fclose(file);
  std::fclose(input);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(redirect.out_path), c.caller_out);
  EXPECT_EQ(read_file(redirect.err_path), c.caller_err);
  EXPECT_EQ(read_file(dir.file("file")), c.file);
}

using S = Stream;
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamIdentityTest,
    ::testing::Values(IdentityCase{"StandardObjectsUntouched", S::std_in, S::std_out, S::std_err,
                                   "out from-stdin\n", "err from-stdin\n", ""},
                      IdentityCase{"InputFromFile", S::input_file, S::std_out, S::std_err,
                                   "out from-file\n", "err from-file\n", ""},
                      IdentityCase{"OutputAndErrorShareOneFileInOrder", S::std_in, S::file, S::file,
                                   "", "", "out from-stdin\nerr from-stdin\n"},
                      IdentityCase{"SwappedStdoutAndStderrReallySwap", S::std_in, S::std_err,
                                   S::std_out, "err from-stdin\n", "out from-stdin\n", ""},
                      IdentityCase{"BothToStderr", S::std_in, S::std_err, S::std_err, "",
                                   "out from-stdin\nerr from-stdin\n", ""},
                      IdentityCase{"ErrorsToCallersStdoutWhileOutputGoesToFile", S::std_in, S::file,
                                   S::std_out, "err from-stdin\n", "", "out from-stdin\n"},
                      IdentityCase{"OutputToCallersStderrWhileErrorsGoToFile", S::std_in,
                                   S::std_err, S::file, "", "out from-stdin\n", "err from-stdin\n"},
                      IdentityCase{"OtherStreamOnDescriptor1ChangesNothing", S::std_in,
                                   S::alias_fd1, S::std_err, "out from-stdin\n", "err from-stdin\n",
                                   ""},
                      IdentityCase{"CloseOnExecDescriptor1StillReachesTheProgram", S::std_in,
                                   S::alias_fd1_cloexec, S::std_err, "out from-stdin\n",
                                   "err from-stdin\n", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A stream with no descriptor (fileno gives -1) cannot become a slot of the
// child: left as inherited, the program would write to the caller's own
// stdout, or read its terminal, and the call would say all went well. So the
// call is refused as a null stream is: -1 with EBADF, no argument trace and
// no child; the command-line form has already traced its line. Each kind in
// each slot, through both stream launchers.
enum class Unbacked { memstream, memory, cookie };
enum class Form { argv, cmd };

struct UnbackedCase {
  const char *name;
  Unbacked kind;
  Form form;
};

void PrintTo(const UnbackedCase &c, std::ostream *os) { *os << c.name; }

// One stream of a kind that has no descriptor, usable in any slot.
class UnbackedStream {
 public:
  explicit UnbackedStream(Unbacked kind) {
    switch (kind) {
      case Unbacked::memstream:
        stream_ = open_memstream(&grown_, &grown_size_);
        break;
      case Unbacked::memory:
        stream_ = fmemopen(fixed_, sizeof fixed_, "w+");
        break;
      case Unbacked::cookie:
        stream_ = fopencookie(nullptr, "w+", cookie_io_functions_t{});
        break;
    }
  }
  ~UnbackedStream() {
    if (stream_ != nullptr) {
      std::fclose(stream_);
    }
    free(grown_);  // NOLINT: open_memstream's buffer
  }
  UnbackedStream(const UnbackedStream &) = delete;
  UnbackedStream &operator=(const UnbackedStream &) = delete;
  [[nodiscard]] FILE *get() const { return stream_; }

 private:
  FILE *stream_ = nullptr;
  char *grown_ = nullptr;
  std::size_t grown_size_ = 0;
  char fixed_[64] = {};
};

class UnbackedStreamTest : public LauncherTest,
                           public ::testing::WithParamInterface<UnbackedCase> {};

TEST_P(UnbackedStreamTest, StreamWithoutDescriptorIsRefusedBeforeAnythingStarts) {
  const UnbackedCase &c = GetParam();
  const UnbackedStream unbacked(c.kind);
  ASSERT_NE(unbacked.get(), nullptr);
  ASSERT_EQ(fileno(unbacked.get()), -1);
  const std::string marker = dir_.file("ran");
  const std::string cmd = "/bin/touch " + marker;
  Argv argv{"/bin/touch", marker};
  const Lines expected = c.form == Form::cmd ? Lines{"  ORIGINAL CMD: " + cmd + "\n"} : Lines{};
  const auto call = [&](FILE *in, FILE *out, FILE *err) {
    return c.form == Form::cmd
               ? exec_cmd_with_io_print(cmd.c_str(), in, out, err, TraceCapture::record)
               : exec_cmd_argv_with_io_print(argv.get(), in, out, err, TraceCapture::record);
  };
  for (int slot = 0; slot < 3; ++slot) {
    SCOPED_TRACE("slot " + std::to_string(slot));
    trace_.lines.clear();
    errno = 0;
    const int result = call(slot == 0 ? unbacked.get() : stdin, slot == 1 ? unbacked.get() : stdout,
                            slot == 2 ? unbacked.get() : stderr);
    const int error = errno;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EBADF) << std::strerror(error);
    EXPECT_EQ(trace_.lines, expected);
    EXPECT_FALSE(file_exists(marker)) << "the program ran";
  }
  // The same call with a stream that has a descriptor runs the program, so
  // the marker would have shown a run above.
  EXPECT_EQ(call(stdin, sink_, stderr), 0);
  EXPECT_TRUE(file_exists(marker));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, UnbackedStreamTest,
    ::testing::Values(UnbackedCase{"MemstreamArgv", Unbacked::memstream, Form::argv},
                      UnbackedCase{"MemstreamCommandLine", Unbacked::memstream, Form::cmd},
                      UnbackedCase{"FmemopenArgv", Unbacked::memory, Form::argv},
                      UnbackedCase{"FmemopenCommandLine", Unbacked::memory, Form::cmd},
                      UnbackedCase{"CookieArgv", Unbacked::cookie, Form::argv},
                      UnbackedCase{"CookieCommandLine", Unbacked::cookie, Form::cmd}),
    [](const auto &info) { return std::string(info.param.name); });

// Breaking a cycle of moves takes one extra copy of a descriptor; it must be
// close-on-exec, so that the child holds the caller's files only where it
// was told to, and the caller closes its own once the child exists. The
// child counts its descriptors that refer to the three files behind 0, 1
// and 2, and writes the count to its 1.
struct CycleCase {
  const char *name;
  Stream in, out, err;
};

void PrintTo(const CycleCase &c, std::ostream *os) { *os << c.name; }

class CycleCopyTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleCopyTest, CopyThatBreaksACycleIsNotInherited) {
  const CycleCase &c = GetParam();
  TempDir dir;
  StdRedirect redirect(dir, "");
  const auto pick = [](Stream s) {
    return s == Stream::std_in ? stdin : s == Stream::std_out ? stdout : stderr;
  };
  Argv argv{"/bin/sh", "-c",
            "for f in /proc/$$/fd/*; do readlink $f; done | grep -c -e 'std.in$' -e 'std.out$' -e "
            "'std.err$'"};
  const int fds_before = count_open_fds();
  const int result =
      exec_cmd_argv_with_io_print(argv.get(), pick(c.in), pick(c.out), pick(c.err), nullptr);
  const int fds_after = count_open_fds();
  redirect.restore();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(fds_after, fds_before);
  EXPECT_EQ(read_file(redirect.err_path), "3\n");  // the child's 1 is the caller's 2 in both
}

INSTANTIATE_TEST_SUITE_P(Cycles, CycleCopyTest,
                         ::testing::Values(CycleCase{"OutputAndErrorSwapped", Stream::std_in,
                                                     Stream::std_err, Stream::std_out},
                                           CycleCase{"AllThreeRotated", Stream::std_out,
                                                     Stream::std_err, Stream::std_in}),
                         [](const auto &info) { return std::string(info.param.name); });

// While the call waits, the caller holds its own descriptors and no more:
// the copy that breaks a cycle is closed as soon as the child exists, not
// when the call returns. The child lists the caller's descriptors a moment
// after it started, when the call is waiting for it; the expected list is
// the caller's own, taken just before the call.
struct HeldCase {
  const char *name;
  Stream in, out, err;
};

void PrintTo(const HeldCase &c, std::ostream *os) { *os << c.name; }

class HeldWhileWaitingTest : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldWhileWaitingTest, CallerHoldsOnlyItsOwnDescriptorsWhileItWaits) {
  const HeldCase &c = GetParam();
  TempDir dir;
  StdRedirect redirect(dir, "");
  FILE *file = std::fopen(dir.file("file").c_str(), "we");
  ASSERT_NE(file, nullptr);
  const auto pick = [&](Stream s) {
    return s == Stream::std_in    ? stdin
           : s == Stream::std_out ? stdout
           : s == Stream::std_err ? stderr
                                  : file;
  };
  const std::string listing = dir.file("listing");
  Argv argv{"/bin/sh", "-c", "sleep 0.2; ls /proc/$PPID/fd | sort -n | tr '\\n' ' ' >" + listing};
  const std::string before = open_descriptors();
  const int result =
      exec_cmd_argv_with_io_print(argv.get(), pick(c.in), pick(c.out), pick(c.err), nullptr);
  redirect.restore();
  std::fclose(file);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(listing), before);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HeldWhileWaitingTest,
    ::testing::Values(
        HeldCase{"NothingRedirected", Stream::std_in, Stream::std_out, Stream::std_err},
        HeldCase{"OutputToAFile", Stream::std_in, Stream::file, Stream::std_err},
        HeldCase{"OutputAndErrorSwapped", Stream::std_in, Stream::std_err, Stream::std_out},
        HeldCase{"AllThreeRotated", Stream::std_out, Stream::std_err, Stream::std_in}),
    [](const auto &info) { return std::string(info.param.name); });

// The copy must not take a free slot below 3: with the caller's 0 closed it
// would land on 0, the input's move would overwrite it, and stderr would get
// the input file instead of the caller's stdout.
TEST(CycleCopyTest, CopyStaysAboveTheStandardSlotsWhenTheCallersInputIsClosed) {
  TempDir dir;
  StdRedirect redirect(dir, "");
  const std::string input = dir.file("input");
  write_file(input, "from-file\n");
  FILE *in = std::fopen(input.c_str(), "re");
  ASSERT_NE(in, nullptr);
  close(0);
  Argv argv{"/bin/sh", "-c", R"(read line; echo "out $line"; echo "err $line" >&2)"};
  const int result = exec_cmd_argv_with_io_print(argv.get(), in, stderr, stdout, nullptr);
  std::fclose(in);
  redirect.restore();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(redirect.err_path), "out from-file\n");
  EXPECT_EQ(read_file(redirect.out_path), "err from-file\n");
  EXPECT_EQ(read_file(input), "from-file\n");
}

}  // namespace
}  // namespace kelmar_test
