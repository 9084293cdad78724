// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// exec_cmd_with_io_print: how a command line is traced, split and run.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelmar_utils.h"
#include "sink_test.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

using Lines = std::vector<std::string>;

std::string words_of(int n) {
  std::string line = "/bin/echo";
  for (int i = 1; i < n; ++i) {
    line += " w" + std::to_string(i);
  }
  return line;
}

Lines argument_lines(const std::vector<std::string> &words) {
  Lines lines;
  for (std::size_t i = 0; i < words.size(); ++i) {
    lines.push_back("  arg[" + std::to_string(i) + "]: " + words[i] + "\n");
  }
  return lines;
}

std::vector<std::string> echo_words(int n) {
  std::vector<std::string> words{"/bin/echo"};
  for (int i = 1; i < n; ++i) {
    // Appended rather than "w" + ...: GCC 12 at -O3 sees a false overlap
    // (-Wrestrict) in the insert that operator+ makes of it.
    words.push_back(std::string("w").append(std::to_string(i)));
  }
  return words;
}

class SplitterTest : public SinkTest {
 protected:
  int run(const char *cmd, exec_print_fn print_fn = TraceCapture::record) {
    return exec_cmd_with_io_print(cmd, stdin, sink_, sink_, print_fn);
  }
};

struct SplitCase {
  const char *name;
  std::string cmd;
  std::vector<std::string> words;  // as the argument trace shows them
  int result;
  std::string output;  // what the child wrote
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.name; }

class SplitCaseTest : public SplitterTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitCaseTest, TraceShowsTheLineThenItsWords) {
  const SplitCase &c = GetParam();
  std::string cmd = c.cmd;  // writable, to see that it is left unchanged
  EXPECT_EQ(run(cmd.c_str()), c.result);
  EXPECT_EQ(cmd, c.cmd);
  Lines expected{"  ORIGINAL CMD: " + c.cmd + "\n"};
  const Lines arguments = argument_lines(c.words);
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(trace_.lines, expected);
  EXPECT_EQ(sink_text(), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCaseTest,
    ::testing::Values(
        SplitCase{"ThreeWords", "/bin/echo -n /tmp", {"/bin/echo", "-n", "/tmp"}, 0, "/tmp"},
        SplitCase{"OneWord", "/bin/true", {"/bin/true"}, 0, ""},
        SplitCase{"RunsOfBlanksAndTabs",
                  "  /bin/echo\ta  b\t\tc ",
                  {"/bin/echo", "a", "b", "c"},
                  0,
                  "a b c\n"},
        SplitCase{"QuotesJoinNothing", "/bin/echo 'a b'", {"/bin/echo", "'a", "b'"}, 0, "'a b'\n"},
        SplitCase{"NoEscapesNoExpansion",
                  "/bin/echo a\\ b $HOME * ~ ; | > x",
                  {"/bin/echo", "a\\", "b", "$HOME", "*", "~", ";", "|", ">", "x"},
                  0,
                  "a\\ b $HOME * ~ ; | > x\n"},
        SplitCase{"PercentIsNotAFormat",
                  "/bin/echo 100%s %n",
                  {"/bin/echo", "100%s", "%n"},
                  0,
                  "100%s %n\n"},
        SplitCase{"NewlineIsPartOfAWord", "/bin/echo -n a\n", {"/bin/echo", "-n", "a\n"}, 0, "a\n"},
        SplitCase{"ProgramPathEndingInNewline", "/bin/true\n", {"/bin/true\n"}, 0, ""},
        SplitCase{"EmptyLineStillCreatesAChild", "", {}, 0, ""},
        SplitCase{"BlanksAndTabsOnly", " \t  \t", {}, 0, ""},
        SplitCase{"FifteenWordsRun", words_of(15), echo_words(15), 0,
                  "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14\n"},
        SplitCase{"FifteenWordsAndTrailingDelimiters", words_of(15) + " \t ", echo_words(15), 0,
                  "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 w14\n"},
        SplitCase{"SixteenWordsAreRefused", words_of(16), {}, -1, ""},
        SplitCase{"SeventeenWordsAreRefused", words_of(17), {}, -1, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SplitterTest, CommandLineLineIsCutAt511Characters) {
  // "  ORIGINAL CMD: " takes 16 bytes of the 512.
  const std::string prefix = "/bin/echo -n ";
  const std::string whole(494 - prefix.size(), 'a');
  const std::string no_newline(495 - prefix.size(), 'b');
  const std::string longer(600 - prefix.size(), 'c');
  for (const std::string &word : {whole, no_newline, longer}) {
    trace_.lines.clear();
    EXPECT_EQ(run((prefix + word).c_str()), 0);
    ASSERT_EQ(trace_.lines.size(), 4U);
  }
  EXPECT_EQ(sink_text(), whole + no_newline + longer);  // split and run in full
  const std::string shown = "  ORIGINAL CMD: " + prefix;
  EXPECT_EQ(trace_.lines[0], (shown + longer).substr(0, 511));
  trace_.lines.clear();
  EXPECT_EQ(run((prefix + whole).c_str()), 0);
  EXPECT_EQ(trace_.lines[0], shown + whole + "\n");
  trace_.lines.clear();
  EXPECT_EQ(run((prefix + no_newline).c_str()), 0);
  EXPECT_EQ(trace_.lines[0], shown + no_newline);
  EXPECT_EQ(trace_.lines[0].size(), 511U);
}

TEST_F(SplitterTest, NullCallbackRunsTheSame) {
  EXPECT_EQ(run("/bin/echo quiet", nullptr), 0);
  EXPECT_EQ(run(words_of(16).c_str(), nullptr), -1);
  EXPECT_EQ(sink_text(), "quiet\n");
}

TEST_F(SplitterTest, ReadOnlyCommandLineWorks) {
  static const char kLine[] = "/bin/echo constant";  // lies in read-only storage
  EXPECT_EQ(run(kLine), 0);
  EXPECT_EQ(sink_text(), "constant\n");
}

TEST_F(SplitterTest, NullCommandGivesMinusOneWithoutTrace) {
  EXPECT_EQ(run(nullptr), -1);
  EXPECT_EQ(trace_.lines, Lines{});
}

TEST_F(SplitterTest, LauncherResultIsPassedOn) {
  // One word for the shell; it splits the script at ${IFS} itself.
  EXPECT_EQ(run("/bin/sh -c kill${IFS}-KILL${IFS}$$"), -1);
  EXPECT_EQ(run("/bin/sh -c exit${IFS}7"), 0);
  EXPECT_EQ(run("/nonexistent/program"), 0);
  EXPECT_EQ(exec_cmd_with_io_print("/bin/true", stdin, nullptr, sink_, TraceCapture::record), -1);
}

// The tokenizer's position is the call's own. Threads split lines at once:
// most are refused (16 words: nothing is run, so calls come fast and
// overlap often), some run. Each call's result and trace are checked on
// their own (the capture is per thread): a position shared between calls
// would cut a refused line short and run it, or run another call's words.
// Long words keep each split busy for longer, so that even two cores see
// splits overlap.
struct TaggedLine {
  std::string line;
  bool runs;
  Lines trace;  // what this call alone must trace
};

TaggedLine tagged_line(int thread, int n, bool runs) {
  TaggedLine tagged{"/bin/true", runs, {}};
  std::vector<std::string> words{tagged.line};
  for (int w = 1; w < (runs ? 3 : 16); ++w) {
    // Appended piece by piece: GCC 12 at -O3 takes "t" + std::string for an
    // overlapping copy (-Wrestrict).
    std::string word(1, 't');
    word.append(std::to_string(thread))
        .append("n")
        .append(std::to_string(n))
        .append("w")
        .append(std::to_string(w));
    word.resize(26, 'x');
    tagged.line.append(w % 3 == 0 ? "\t" : " ").append(word);
    words.push_back(word);
  }
  tagged.trace = {"  ORIGINAL CMD: " + tagged.line + "\n"};
  if (runs) {
    const Lines arguments = argument_lines(words);
    tagged.trace.insert(tagged.trace.end(), arguments.begin(), arguments.end());
  }
  return tagged;
}

TEST(SplitterThreadsTest, EachCallSplitsOnlyItsOwnLine) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 20000;
  constexpr int kLines = 100;      // per thread, the first of them runs
  constexpr int kRunEvery = 1000;  // a child is slow to make, a refused line is not
  FILE *sink = std::fopen("/dev/null", "we");
  ASSERT_NE(sink, nullptr);
  std::vector<std::vector<TaggedLine>> lines(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kLines; ++n) {
      lines[static_cast<std::size_t>(t)].push_back(tagged_line(t, n, n == 0));
    }
  }
  std::atomic<int> waiting{kThreads};
  std::atomic<int> wrong{0};
  std::atomic<int> ran{0};
  std::mutex first_mutex;
  std::string first;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      --waiting;
      while (waiting > 0) {
        std::this_thread::yield();
      }
      for (int i = 0; i < kCalls; ++i) {
        const TaggedLine &c =
            lines[static_cast<std::size_t>(t)]
                 [static_cast<std::size_t>(i % kRunEvery == 0 ? 0 : 1 + i % (kLines - 1))];
        TraceCapture trace;
        errno = 0;
        const int result =
            exec_cmd_with_io_print(c.line.c_str(), stdin, sink, sink, TraceCapture::record);
        const int error = errno;
        ran += c.runs ? 1 : 0;
        if ((c.runs ? result == 0 : result == -1 && error == E2BIG) && trace.lines == c.trace) {
          continue;
        }
        if (wrong++ == 0) {
          const std::lock_guard<std::mutex> lock(first_mutex);
          first = "result " + std::to_string(result) + ", errno " + std::to_string(error) +
                  " for \"" + c.line + "\", trace:";
          for (const std::string &traced : trace.lines) {
            first += " [" + traced + "]";
          }
        }
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  std::fclose(sink);
  EXPECT_EQ(wrong.load(), 0) << "the first: " << first;
  EXPECT_EQ(ran.load(), kThreads * kCalls / kRunEvery);
  EXPECT_TRUE(no_zombie_children());
}

}  // namespace
}  // namespace kelmar_test
