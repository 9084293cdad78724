// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// exec_cmd_argv_with_files_print and exec_cmd_with_files_print: the ENTER
// block and EXIT line, which files are opened and closed, and when.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

using Lines = std::vector<std::string>;

// Builds the five lines that both launchers trace before anything else, one callback call per
// line, with the second line blank. A null path has to be given here as "(null)". The cut of long
// lines is not modelled, so this helper fits short paths only;
// PathLinesAreCutAt255CharactersButFilesOpenInFull builds its own expectation.
Lines enter_block(const std::string &name, const std::string &in, const std::string &out,
                  const std::string &err) {
  return {"ENTER " + name + "\n", "\n", "  input: " + in + "\n", "  output: " + out + "\n",
          "  error: " + err + "\n"};
}

// Takes the first list by value so that it can be extended and returned, while the second is only
// read. Nested calls therefore join several stretches of trace in the order written.
Lines concat(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string kArgvName = "exec_cmd_argv_with_files_print";
const std::string kCmdName = "exec_cmd_with_files_print";

class FileLaunchersTest : public ::testing::Test {
 protected:
  // The members are already constructed when this runs, so a descriptor that one of them holds
  // counts towards the baseline and is not mistaken for a leak.
  void SetUp() override { fds_before_ = count_open_fds(); }
  // Runs after the locals of the test body are destroyed but before dir_ and trace_ are, so the
  // two counts compare the same state. A test that keeps a descriptor of its own beyond its body
  // would fail here. Derived fixtures inherit the check for each of their cases.
  void TearDown() override {
    EXPECT_EQ(count_open_fds(), fds_before_) << "a descriptor was left open";
    EXPECT_TRUE(no_zombie_children());
  }

  TempDir dir_;
  // The launchers' callback is a plain function pointer with no context argument, so
  // TraceCapture::record must reach the lines through shared state rather than through this
  // object.
  TraceCapture trace_;
  int fds_before_ = 0;
};

TEST_F(FileLaunchersTest, WholeTraceWithOneFileForOutputAndError) {
  const std::string log = dir_.file("ls.log");
  // Earlier content shows that the log is appended to: a launcher that truncated the file on
  // opening would lose this line.
  write_file(log, "existing\n");
  Argv argv{"/bin/sh", "-c", "echo out; echo err >&2; echo out2"};
  // Output and error are the same pointer here, so both streams share one open file. That keeps
  // "err" between "out" and "out2" in the log, in the order the child wrote them.
  EXPECT_EQ(exec_cmd_argv_with_files_print(argv.get(), nullptr, log.c_str(), log.c_str(),
                                           TraceCapture::record),
            0);
  EXPECT_EQ(trace_.lines, concat(enter_block(kArgvName, "(null)", log, log),
                                 {"  arg[0]: /bin/sh\n", "  arg[1]: -c\n",
                                  "  arg[2]: echo out; echo err >&2; echo out2\n",
                                  "EXIT exec_cmd_argv_with_files_print [0x00000000] 0\n"}));
  EXPECT_EQ(read_file(log), "existing\nout\nerr\nout2\n");  // appended, in order
}

TEST_F(FileLaunchersTest, StringFormTracesTheCommandLineBetween) {
  StdRedirect redirect(dir_, "");
  const int result =
      exec_cmd_with_files_print("/bin/echo hi", nullptr, nullptr, nullptr, TraceCapture::record);
  // Restored before the first expectation, because a failure message from the test framework goes
  // to standard output and would otherwise end up in the captured file.
  redirect.restore();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(trace_.lines,
            concat(enter_block(kCmdName, "(null)", "(null)", "(null)"),
                   {"  ORIGINAL CMD: /bin/echo hi\n", "  arg[0]: /bin/echo\n", "  arg[1]: hi\n",
                    "EXIT exec_cmd_with_files_print [0x00000000] 0\n"}));
  EXPECT_EQ(read_file(redirect.out_path), "hi\n");
}

TEST_F(FileLaunchersTest, KilledChildGivesMinusOneAfterFilesAreClosed) {
  const std::string in = dir_.file("in");
  const std::string out = dir_.file("out");
  write_file(in, "");
  // The command line is split at blanks and tabs with no regard for quotes, so the shell script
  // has to be a single word. The child gets three words, and the shell itself expands ${IFS} to
  // white space, which turns the last one into "kill -KILL <own pid>".
  const int result = exec_cmd_with_files_print("/bin/sh -c kill${IFS}-KILL${IFS}$$", in.c_str(),
                                               out.c_str(), out.c_str(), TraceCapture::record);
  EXPECT_EQ(result, -1);
  // The EXIT line must still come last when the child dies from a signal. The hexadecimal part is
  // the same result as 32 bits, so -1 shows as 0xFFFFFFFF. That the files were closed is checked
  // by TearDown.
  EXPECT_EQ(trace_.lines.back(), "EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n");
}

// Where the child's lines land for each choice of paths. The child writes
// "out" to 1 and "err" to 2; "I" is the input file, "A" and "B" two files.
struct RoutingCase {
  const char *name;
  const char *in, *out, *err;  // "A", "B", "I", "same" (the output pointer) or null
  // Expected contents afterwards: the first two for the streams the caller had redirected, the
  // last two for the files "A" and "B".
  const char *caller_out, *caller_err, *file_a, *file_b;
};

// Found by the test framework through argument-dependent lookup, so it must stay in the namespace
// of RoutingCase. Without it a case would be printed as raw bytes, pointers included.
void PrintTo(const RoutingCase &c, std::ostream *os) { *os << c.name; }

// FileLaunchersTest is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class RoutingTest : public FileLaunchersTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, PathsDecideWhereTheChildWrites) {
  const RoutingCase &c = GetParam();
  // The input file and the redirected standard input hold different words, so the text after "out"
  // or "err" tells which of the two the child read.
  write_file(dir_.file("I"), "from-file\n");
  // Owns the text that the pointers below refer to, so it has to live until the launcher returns.
  // Index 0 is input, 1 output and 2 error throughout.
  std::string paths[3];
  const char *given[3] = {c.in, c.out, c.err};
  const char *pointers[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (given[i] == nullptr) {
      continue;
    }
    paths[i] = dir_.file(given[i]);
    // "same" reuses the output pointer, which works because slot 1 is filled before slot 2. With
    // "A" and "same" the launcher gets one pointer twice; with "A" and "A" it gets two pointers to
    // equal texts, which it treats as two files to open.
    pointers[i] = std::string(given[i]) == "same" ? pointers[1] : paths[i].c_str();
  }
  StdRedirect redirect(dir_, "from-stdin\n");
  Argv argv{"/bin/sh", "-c", R"(read line; echo "out $line"; echo "err $line" >&2)"};
  const int result =
      exec_cmd_argv_with_files_print(argv.get(), pointers[0], pointers[1], pointers[2], nullptr);
  redirect.restore();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(redirect.out_path), c.caller_out);
  EXPECT_EQ(read_file(redirect.err_path), c.caller_err);
  EXPECT_EQ(read_file(dir_.file("A")), c.file_a);
  EXPECT_EQ(read_file(dir_.file("B")), c.file_b);
}

// SamePointerSharesOneFile and EqualTextsAppendToOneFileTwice expect the same contents for
// different reasons. In the second, the two opens have separate offsets, and only append mode
// keeps both lines: each is 15 bytes long, so without it "err from-stdin" would overwrite "out
// from-stdin". The case names become part of the test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, RoutingTest,
    ::testing::Values(RoutingCase{"AllNullKeepsCallersStreams", nullptr, nullptr, nullptr,
                                  "out from-stdin\n", "err from-stdin\n", "", ""},
                      RoutingCase{"InputFile", "I", nullptr, nullptr, "out from-file\n",
                                  "err from-file\n", "", ""},
                      RoutingCase{"OutputOnlyLeavesErrorsWithCaller", nullptr, "A", nullptr, "",
                                  "err from-stdin\n", "out from-stdin\n", ""},
                      RoutingCase{"ErrorOnlyLeavesOutputWithCaller", nullptr, nullptr, "B",
                                  "out from-stdin\n", "", "", "err from-stdin\n"},
                      RoutingCase{"SamePointerSharesOneFile", nullptr, "A", "same", "", "",
                                  "out from-stdin\nerr from-stdin\n", ""},
                      RoutingCase{"EqualTextsAppendToOneFileTwice", nullptr, "A", "A", "", "",
                                  "out from-stdin\nerr from-stdin\n", ""},
                      RoutingCase{"SeparateFiles", "I", "A", "B", "", "", "out from-file\n",
                                  "err from-file\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FileLaunchersTest, ChildHoldsItsFilesOnlyAtTheirStandardSlots) {
  // The opened files are close-on-exec, so the child holds the log at 1 and
  // 2 only, whether it was opened once or twice (file_order_test counts the
  // opens).
  const std::string log = dir_.file("log");
  const std::string same_text = dir_.file("log");  // equal text, another pointer
  // In the pipeline $$ still stands for the main shell, so the loop lists that shell's descriptors
  // and not those of the subshell, whose output is a pipe. The grep counts links that end in
  // "/log": descriptors 1 and 2 give 2, and a descriptor inherited by mistake would give 3.
  Argv argv{"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done | grep -c /log$"};
  EXPECT_EQ(exec_cmd_argv_with_files_print(argv.get(), nullptr, log.c_str(), log.c_str(), nullptr),
            0);
  EXPECT_EQ(
      exec_cmd_argv_with_files_print(argv.get(), nullptr, log.c_str(), same_text.c_str(), nullptr),
      0);
  // One count from each run; the second is appended after the first.
  EXPECT_EQ(read_file(log), "2\n2\n");
}

// Works because opening for output does not truncate: "first" is still there when the child reads
// it, and the reply goes to the end of the file. With a truncating mode the child would find
// nothing to read.
TEST_F(FileLaunchersTest, InputAndOutputMayBeTheSamePath) {
  const std::string file = dir_.file("both");
  write_file(file, "first\n");
  Argv argv{"/bin/sh", "-c", "read line; echo \"got $line\""};
  EXPECT_EQ(
      exec_cmd_argv_with_files_print(argv.get(), file.c_str(), file.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(read_file(file), "first\ngot first\n");
}

struct OpenFailureCase {
  const char *name;
  const char *in, *out, *err;  // "missing/x" cannot be opened; "" is the empty path
  // False when the input fails to open, since the launcher then returns straight after the ENTER
  // block. A failure to open the output or error file does trace the EXIT line.
  bool exit_line;
  std::vector<std::string> created;  // files that must exist afterwards
  // Files that come later in the opening order than the one that failed; finding one of them would
  // mean the launcher went on opening.
  std::vector<std::string> absent;
};

void PrintTo(const OpenFailureCase &c, std::ostream *os) { *os << c.name; }

class OpenFailureTest : public FileLaunchersTest,
                        public ::testing::WithParamInterface<OpenFailureCase> {};

// A path argument of a case: null, the empty path, or a name in the test's directory.
struct PathArg {
  std::string text;
  // Keeps a null path apart from an empty one, which the text alone could not do: null means
  // "leave this stream to the caller", while an empty path is an open that fails.
  bool given;
  // The pointer refers to this object's own text, so the PathArg has to be a named variable that
  // outlives the launcher call, not a temporary.
  [[nodiscard]] const char *get() const { return given ? text.c_str() : nullptr; }
  [[nodiscard]] std::string shown() const { return given ? text : "(null)"; }
};

PathArg path_arg(const TempDir &dir, const char *name) {
  if (name == nullptr) {
    return {"", false};
  }
  // An empty name bypasses dir.file, so that the launcher really receives an empty path and not
  // one inside the directory.
  return {*name == '\0' ? std::string() : dir.file(name), true};
}

TEST_P(OpenFailureTest, NothingRunsAndLaterFilesAreNotOpened) {
  const OpenFailureCase &c = GetParam();
  write_file(dir_.file("readable"), "");
  const PathArg in = path_arg(dir_, c.in);
  const PathArg out = path_arg(dir_, c.out);
  const PathArg err = path_arg(dir_, c.err);
  // The command would create this file, so its absence after the call proves that no child ran the
  // command.
  const std::string marker = dir_.file("ran");
  const std::string cmd = "/bin/touch " + marker;
  // Both forms run in one directory, so the second pass meets what the first left behind. An
  // output file created in the first pass is then opened again, and must still be empty; a file in
  // the absent list must be missing after both.
  for (const bool vector_form : {true, false}) {
    trace_.lines.clear();
    Argv argv{"/bin/touch", marker};
    const int result = vector_form ? exec_cmd_argv_with_files_print(argv.get(), in.get(), out.get(),
                                                                    err.get(), TraceCapture::record)
                                   : exec_cmd_with_files_print(cmd.c_str(), in.get(), out.get(),
                                                               err.get(), TraceCapture::record);
    const std::string name = vector_form ? kArgvName : kCmdName;
    EXPECT_EQ(result, -1);
    // The expectation goes from the ENTER block directly to the EXIT line, if there is one: after
    // a failed open neither the command line nor its arguments are traced.
    Lines expected = enter_block(name, in.shown(), out.shown(), err.shown());
    if (c.exit_line) {
      expected.push_back("EXIT " + name + " [0xFFFFFFFF] -1\n");
    }
    EXPECT_EQ(trace_.lines, expected);
    EXPECT_FALSE(file_exists(marker));
    for (const std::string &f : c.created) {
      EXPECT_TRUE(file_exists(dir_.file(f))) << f;
      EXPECT_EQ(read_file(dir_.file(f)), "") << f;
    }
    for (const std::string &f : c.absent) {
      EXPECT_FALSE(file_exists(dir_.file(f))) << f;
    }
  }
}

// The position of the failing path decides the outcome. In ErrorFailsAfterOutputCreated the output
// file is opened first, which creates it, and it stays behind empty when the error file fails. In
// OutputDirectoryMissing the failure comes before the error file's turn, so "err" is never
// created.
INSTANTIATE_TEST_SUITE_P(
    Opens, OpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"MissingInput", "missing/in", "out", "err", false, {}, {"out", "err"}},
        OpenFailureCase{"EmptyInputPath", "", "out", nullptr, false, {}, {"out"}},
        OpenFailureCase{
            "OutputDirectoryMissing", "readable", "missing/out", "err", true, {}, {"err"}},
        OpenFailureCase{
            "ErrorFailsAfterOutputCreated", nullptr, "out", "missing/err", true, {"out"}, {}},
        OpenFailureCase{"EmptyErrorPath", "readable", "out", "", true, {"out"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The files are opened before the command line is split, so a refusal comes too late to prevent
// the output file from being created. The command line is traced, but no argument lines follow,
// because the words are rejected as a whole.
TEST_F(FileLaunchersTest, RefusedCommandLineStillCreatesTheOutputFile) {
  const std::string out = dir_.file("out");
  std::string cmd = "/bin/echo";
  // Adds fifteen words to "/bin/echo", which makes sixteen, one more than the splitter accepts.
  for (int i = 0; i < 15; ++i) {
    cmd += " w";
  }
  EXPECT_EQ(
      exec_cmd_with_files_print(cmd.c_str(), nullptr, out.c_str(), nullptr, TraceCapture::record),
      -1);
  EXPECT_EQ(trace_.lines, concat(enter_block(kCmdName, "(null)", out, "(null)"),
                                 {"  ORIGINAL CMD: " + cmd + "\n",
                                  "EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n"}));
  EXPECT_TRUE(file_exists(out));
  EXPECT_EQ(read_file(out), "");
}

TEST_F(FileLaunchersTest, BadCommandIsPassedOnAndGivesMinusOne) {
  const std::string out = dir_.file("out");
  EXPECT_EQ(
      exec_cmd_argv_with_files_print(nullptr, nullptr, out.c_str(), nullptr, TraceCapture::record),
      -1);
  EXPECT_EQ(exec_cmd_with_files_print(nullptr, nullptr, out.c_str(), nullptr, TraceCapture::record),
            -1);
  // Both calls record into the same capture, so their traces follow one another. A null command
  // leaves nothing between the ENTER block and the EXIT line, not even an ORIGINAL CMD line.
  EXPECT_EQ(trace_.lines, concat(concat(enter_block(kArgvName, "(null)", out, "(null)"),
                                        {"EXIT exec_cmd_argv_with_files_print [0xFFFFFFFF] -1\n"}),
                                 concat(enter_block(kCmdName, "(null)", out, "(null)"),
                                        {"EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n"})));
}

// Builds a path of exactly `length` characters inside `dir`, creating the
// directories on the way (a single name may not exceed 255).
std::string path_of_length(const TempDir &dir, std::size_t length) {
  // The length must be greater than that of the directory path with its slash, since the
  // subtractions below are unsigned and would wrap round to a huge number.
  std::string path = dir.path() + "/";
  // Each turn uses 151 characters, the name and its slash, so at least 50 remain for the final
  // name and at most 200. With a 20-character start and length 300, 280 are missing: one turn
  // brings the path to 171, and 129 letters finish it.
  while (length - path.size() > 200) {
    path += std::string(150, 'd');
    mkdir(path.c_str(), 0700);
    path += "/";
  }
  path += std::string(length - path.size(), 'f');
  return path;
}

TEST_F(FileLaunchersTest, PathLinesAreCutAt255CharactersButFilesOpenInFull) {
  struct Case {
    std::size_t length;
    bool input;  // else the output line, which is one wider
    // How many characters of the path are left in a line of at most 255. The input label takes 9,
    // so a path of 245 just fits with its newline (9 + 245 + 1), while 246 fills the line and
    // pushes the newline out. The output label takes 10, which moves both limits down by one.
    std::size_t shown;
    bool newline;
  };
  const Case cases[] = {{245, true, 245, true},   {246, true, 246, false},
                        {300, true, 246, false},  {244, false, 244, true},
                        {245, false, 245, false}, {300, false, 245, false}};
  for (const Case &c : cases) {
    // A new directory for each case, because the files are appended to and content from an earlier
    // case would spoil the comparison.
    TempDir dir;
    const std::string path = path_of_length(dir, c.length);
    ASSERT_EQ(path.size(), c.length);
    write_file(path, "content\n");
    const std::string sink = dir.file("sink");
    TraceCapture trace;
    const int result = c.input ? exec_cmd_with_files_print("/bin/cat", path.c_str(), sink.c_str(),
                                                           nullptr, TraceCapture::record)
                               : exec_cmd_with_files_print("/bin/echo more", nullptr, path.c_str(),
                                                           nullptr, TraceCapture::record);
    EXPECT_EQ(result, 0);
    // Stops the test before the indexing below, which reaches element 3.
    ASSERT_GE(trace.lines.size(), 4U);
    const std::string label = c.input ? "  input: " : "  output: ";
    const std::string expected = label + path.substr(0, c.shown) + (c.newline ? "\n" : "");
    // In the ENTER block the input path is at index 2 and the output path at index 3, after the
    // name and the blank line.
    EXPECT_EQ(trace.lines[c.input ? 2 : 3], expected) << c.length;
    // Finding the content proves that the full path was opened although its trace line was cut:
    // cat copies the long-named input to the sink, and echo appends to the long-named output.
    EXPECT_EQ(read_file(c.input ? sink : path), c.input ? "content\n" : "content\nmore\n");
  }
}

// Without a callback the trace is dropped, but the files are still opened, written and closed as
// usual.
TEST_F(FileLaunchersTest, NullCallbackRunsTheSame) {
  const std::string out = dir_.file("out");
  EXPECT_EQ(
      exec_cmd_with_files_print("/bin/echo quiet", nullptr, out.c_str(), out.c_str(), nullptr), 0);
  EXPECT_EQ(read_file(out), "quiet\n");
}

// A caller, such as a daemon, with descriptor 0, 1 or 2 closed: a file opened
// then lands on the closed number. The child must still get each file only
// in its own slot, and a slot the caller had closed and gave no file for
// stays closed. The child reports what its 0, 1 and 2 refer to (by file
// name) on descriptor 9, then writes "out" to 1 and "err" to 2.
struct ClosedSlotCase {
  const char *name;
  std::vector<int> closed;     // the caller's descriptors closed during the call
  const char *in, *out, *err;  // "in", "out", "err", "same" (the output pointer) or null
  // One line per descriptor from 0 to 2, with a file name or "closed". The names std.in, std.out
  // and std.err are those of the caller's redirected streams.
  const char *slots;           // the child's report
  const char *file_out, *caller_err;
};

void PrintTo(const ClosedSlotCase &c, std::ostream *os) { *os << c.name; }

class ClosedSlotTest : public FileLaunchersTest,
                       public ::testing::WithParamInterface<ClosedSlotCase> {};

TEST_P(ClosedSlotTest, FileOnAClosedSlotGoesOnlyWhereItIsMeant) {
  const ClosedSlotCase &c = GetParam();
  write_file(dir_.file("in"), "");
  const std::string report = dir_.file("report");
  const std::string paths[3] = {dir_.file("in"), dir_.file("out"), dir_.file("err")};
  const char *given[3] = {c.in, c.out, c.err};
  const char *pointers[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (given[i] != nullptr) {
      pointers[i] = std::string(given[i]) == "same" ? pointers[1] : paths[i].c_str();
    }
  }
  // The argument after the script becomes $0, here the report path. Descriptor 9 lies clear of the
  // three slots under test, so the report works even if all of them are closed. Standard error is
  // discarded for "echo out" because the shell complains when 1 is closed, and that message would
  // mix with the expected "err" line.
  Argv argv{"/bin/sh", "-c",
            R"(exec 9>"$0"; for n in 0 1 2; do if [ -e /proc/$$/fd/$n ]; then )"
            R"(t=$(readlink /proc/$$/fd/$n); echo "$n ${t##*/}" >&9; else echo "$n closed" >&9; )"
            R"(fi; done; echo out 2>/dev/null; echo err >&2)",
            report};
  StdRedirect redirect(dir_, "");
  // Comes after the redirection, so that restore can bring the original streams back. Nothing else
  // may open a file from here until the launcher runs: it would take the lowest free number and
  // fill the very gap being tested.
  for (const int fd : c.closed) {
    close(fd);
  }
  const int result =
      exec_cmd_argv_with_files_print(argv.get(), pointers[0], pointers[1], pointers[2], nullptr);
  redirect.restore();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(report), c.slots);
  EXPECT_EQ(read_file(dir_.file("out")), c.file_out);
  EXPECT_EQ(read_file(redirect.err_path), c.caller_err);
}

// In ErrorClosedOutputToFile the output file lands on 2, the lowest free number; the child must
// find it on 1 and have 2 closed. In AllClosedThreeFiles each file already lands on its own
// number, where dup2 onto itself would leave the close-on-exec flag set and the child would lose
// the file.
INSTANTIATE_TEST_SUITE_P(Daemons, ClosedSlotTest,
                         ::testing::Values(ClosedSlotCase{"ErrorClosedOutputToFile",
                                                          {2},
                                                          nullptr,
                                                          "out",
                                                          nullptr,
                                                          "0 std.in\n1 out\n2 closed\n",
                                                          "out\n",
                                                          ""},
                                           ClosedSlotCase{"InputClosedOutputToFile",
                                                          {0},
                                                          nullptr,
                                                          "out",
                                                          nullptr,
                                                          "0 closed\n1 out\n2 std.err\n",
                                                          "out\n",
                                                          "err\n"},
                                           ClosedSlotCase{"OutputClosedInputFromFile",
                                                          {1},
                                                          "in",
                                                          nullptr,
                                                          nullptr,
                                                          "0 in\n1 closed\n2 std.err\n",
                                                          "",
                                                          "err\n"},
                                           ClosedSlotCase{"InputClosedInputFromFile",
                                                          {0},
                                                          "in",
                                                          nullptr,
                                                          nullptr,
                                                          "0 in\n1 std.out\n2 std.err\n",
                                                          "",
                                                          "err\n"},
                                           ClosedSlotCase{"OutputAndErrorClosedBothToFiles",
                                                          {1, 2},
                                                          nullptr,
                                                          "out",
                                                          "err",
                                                          "0 std.in\n1 out\n2 err\n",
                                                          "out\n",
                                                          ""},
                                           ClosedSlotCase{"ErrorClosedOneFileForBoth",
                                                          {2},
                                                          nullptr,
                                                          "out",
                                                          "same",
                                                          "0 std.in\n1 out\n2 out\n",
                                                          "out\nerr\n",
                                                          ""},
                                           ClosedSlotCase{"AllClosedThreeFiles",
                                                          {0, 1, 2},
                                                          "in",
                                                          "out",
                                                          "err",
                                                          "0 in\n1 out\n2 err\n",
                                                          "out\n",
                                                          ""}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmar_test
