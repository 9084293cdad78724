// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// When the path launchers open and close their files, in which modes, and
// where their trace lines fall in between: fopen and fclose are recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interposers.h"
#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

using Events = std::vector<std::string>;

// Puts trace lines into the same list as the recorded opens and closes, which is what makes their
// relative order comparable. The line keeps its own newline and indentation after the prefix.
void trace_event(const char *line) { record_event(std::string("trace ") + line); }

struct OrderCase {
  const char *name;
  const char *in, *out, *err;  // names in the test directory; "same": the output pointer
                               // (equal names are still different pointers)
  Events expected;             // with {in}, {out}, {err} for the paths
};

void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class FileOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(FileOrderTest, OpensInOrderClosesInReverseThenTracesExit) {
  const OrderCase &c = GetParam();
  TempDir dir;
  write_file(dir.file("in"), "");
  const char *given[3] = {c.in, c.out, c.err};
  // Must outlive both the call, which uses pointers into these strings, and the comparison, which
  // puts them into the expected events.
  std::string paths[3];
  const char *pointers[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (given[i] != nullptr) {
      paths[i] = dir.file(given[i]);
      pointers[i] = std::string(given[i]) == "same" ? pointers[1] : paths[i].c_str();
    }
  }
  Events seen;
  // Recording covers the launcher call alone, so the file written during the setup does not appear
  // among the events.
  record_stdio(&seen);
  exec_cmd_with_files_print("/bin/true", pointers[0], pointers[1], pointers[2], trace_event);
  record_stdio(nullptr);

  Events expected;
  // Copied on purpose, since the placeholders are replaced in place and the case itself is const.
  for (std::string e : c.expected) {
    for (const char *key : {"{in}", "{out}", "{err}"}) {
      const std::size_t at = e.find(key);
      if (at != std::string::npos) {
        // The letter after the brace picks the path: "open {out} ae" has 'o', so slot 1 is filled
        // in. In EqualTextsOpenTwice slots 1 and 2 hold the same text, so there the comparison
        // shows two opens and two closes but not which file was closed first.
        const int slot = key[1] == 'i' ? 0 : key[1] == 'o' ? 1 : 2;
        e.replace(at, std::string(key).size(), paths[slot]);
      }
    }
    expected.push_back(e);
  }
  // The ENTER block comes first in every case; compare from its end.
  ASSERT_GE(seen.size(), 5U);
  // Skips the five ENTER lines; the size check above keeps this iterator within the list.
  EXPECT_EQ(Events(seen.begin() + 5, seen.end()), expected);
}

// Two spaces belong to the traced line itself and one to the prefix added by trace_event.
const char *const kCmdLines[] = {"trace   ORIGINAL CMD: /bin/true\n",
                                 "trace   arg[0]: /bin/true\n"};
const std::string kExit0 = "trace EXIT exec_cmd_with_files_print [0x00000000] 0\n";
const std::string kExitFailed = "trace EXIT exec_cmd_with_files_print [0xFFFFFFFF] -1\n";

// Input is opened for reading and the other two for appending, with the "e" that makes them
// close-on-exec. The command is traced only after the last open, and EXIT only after the last
// close. A failed open closes what was already open, newest first, and then traces -1, except that
// a failed input ends the trace at once.
INSTANTIATE_TEST_SUITE_P(
    Files, FileOrderTest,
    ::testing::Values(
        OrderCase{"ThreeFiles",
                  "in",
                  "out",
                  "err",
                  {"open {in} re", "open {out} ae", "open {err} ae", kCmdLines[0], kCmdLines[1],
                   "close {err}", "close {out}", "close {in}", kExit0}},
        OrderCase{"SharedOutputClosedOnce",
                  nullptr,
                  "out",
                  "same",
                  {"open {out} ae", kCmdLines[0], kCmdLines[1], "close {out}", kExit0}},
        OrderCase{"EqualTextsOpenTwice",
                  nullptr,
                  "out",
                  "out",
                  {"open {out} ae", "open {err} ae", kCmdLines[0], kCmdLines[1], "close {err}",
                   "close {out}", kExit0}},
        OrderCase{"NullPathsOpenNothing",
                  nullptr,
                  nullptr,
                  nullptr,
                  {kCmdLines[0], kCmdLines[1], kExit0}},
        OrderCase{"FailedInputOpenEndsAtOnce", "missing/in", "out", "err", {"open {in} re failed"}},
        OrderCase{"FailedOutputOpenClosesInput",
                  "in",
                  "missing/out",
                  "err",
                  {"open {in} re", "open {out} ae failed", "close {in}", kExitFailed}},
        OrderCase{"FailedErrorOpenClosesOutputThenInput",
                  "in",
                  "out",
                  "missing/err",
                  {"open {in} re", "open {out} ae", "open {err} ae failed", "close {out}",
                   "close {in}", kExitFailed}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmar_test
