/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// Helpers shared by the test files: trace capture, temporary files, and a
// view of the process's descriptors.
#ifndef KELMAR_TESTS_TEST_SUPPORT_H
#define KELMAR_TESTS_TEST_SUPPORT_H

#include <cstdio>
#include <string>
#include <vector>

namespace kelmar_test {

// The callback takes no context, so each thread records into its own sink.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture &) = delete;
  TraceCapture &operator=(const TraceCapture &) = delete;

  static void record(const char *line);
  std::vector<std::string> lines;
};

// A directory of its own under $TMPDIR (or /tmp) for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  [[nodiscard]] const std::string &path() const { return path_; }
  [[nodiscard]] std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the process's descriptors 0, 1 and 2 at files for the duration of a
// test, so that what a child inherits can be read back.
class StdRedirect {
 public:
  StdRedirect(const TempDir &dir, const std::string &input);
  ~StdRedirect();
  StdRedirect(const StdRedirect &) = delete;
  StdRedirect &operator=(const StdRedirect &) = delete;

  void restore();
  std::string in_path, out_path, err_path;

 private:
  int saved_[3] = {-1, -1, -1};
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);
int count_open_fds();
// The process's descriptors in increasing order, each followed by a blank
// ("0 1 2 "), as `ls /proc/PID/fd | sort -n | tr '\n' ' '` lists them for
// another process.
std::string open_descriptors();
// Reaps any child left behind; true when there was none.
bool no_zombie_children();

// A mutable argument vector built from strings, ended by a null entry.
class Argv {
 public:
  Argv(std::initializer_list<std::string> words);
  explicit Argv(std::vector<std::string> words);
  [[nodiscard]] char *const *get() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> pointers_;
};

}  // namespace kelmar_test

#endif
