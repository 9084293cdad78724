// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kelmar_test {
namespace {

// These test helpers redirect a process's streams to files, collect trace lines, and inspect
// descriptors and children. StdRedirect builds its three file paths from a TempDir and writes the
// input with write_file before swapping descriptors; read_file can then fetch what was written.
// Trace lines reach a TraceCapture through this per-thread pointer, so a thread can have one
// active capture at a time, and lines arriving without one are dropped.
thread_local std::vector<std::string> *current_sink = nullptr;

}  // namespace

TraceCapture::TraceCapture() { current_sink = &lines; }
TraceCapture::~TraceCapture() { current_sink = nullptr; }
void TraceCapture::record(const char *line) {
  if (current_sink != nullptr) {
    current_sink->emplace_back(line);
  }
}

TempDir::TempDir() {
  // Where the harness keeps its temporary files (run-ptest points TMPDIR at
  // its own directory and checks nothing is left there).
  const char *base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kelmar-test-XXXXXX";
  // mkdtemp replaces the X's in place, so the pattern must be a writable string and afterwards
  // holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  path_ = pattern;
}
TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

StdRedirect::StdRedirect(const TempDir &dir, const std::string &input)
    : in_path(dir.file("std.in")), out_path(dir.file("std.out")), err_path(dir.file("std.err")) {
  // Text still buffered in stdio belongs to the old streams and would otherwise land in the test's
  // files.
  std::fflush(nullptr);
  write_file(in_path, input);
  const std::string *paths[3] = {&in_path, &out_path, &err_path};
  for (int fd = 0; fd < 3; ++fd) {
    // The copy gets number 10 or higher, clear of 0 to 2, and closes on exec so a child does not
    // inherit it.
    saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    const int file =
        fd == 0 ? open(paths[fd]->c_str(), O_RDONLY | O_CLOEXEC)
                : open(paths[fd]->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // dup2 leaves close-on-exec off on the new descriptor, so children inherit 0, 1 and 2 although
    // the file was opened with it.
    dup2(file, fd);
    close(file);
  }
}
StdRedirect::~StdRedirect() { restore(); }
void StdRedirect::restore() {
  std::fflush(nullptr);
  for (int fd = 0; fd < 3; ++fd) {
    if (saved_[fd] >= 0) {
      dup2(saved_[fd], fd);
      close(saved_[fd]);
      // The -1 makes a second call, such as the destructor's after an explicit restore, skip this
      // descriptor.
      saved_[fd] = -1;
    }
  }
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool file_exists(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

int count_open_fds() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  // Counts ".", ".." and the directory's own descriptor too: with only 0, 1 and 2 open the result
  // is 6, so compare two calls rather than reading it as a total.
  while (readdir(dir) != nullptr) {
    ++count;
  }
  closedir(dir);
  return count;
}

std::string open_descriptors() {
  std::vector<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return "(no /proc/self/fd)";
  }
  const int own = dirfd(dir);
  while (const dirent *entry = readdir(dir)) {
    const int fd = static_cast<int>(std::strtol(entry->d_name, nullptr, 10));
    if (entry->d_name[0] != '.' && fd != own) {
      fds.push_back(fd);
    }
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  std::string list;
  for (const int fd : fds) {
    list += std::to_string(fd) + " ";
  }
  return list;
}

bool no_zombie_children() {
  int status = 0;
  const pid_t pid = waitpid(-1, &status, WNOHANG | __WALL);
  // A return of 0 means a child is still running and a positive one that a child was just reaped;
  // both give false.
  return pid < 0 && errno == ECHILD;
}

Argv::Argv(std::initializer_list<std::string> words) : Argv(std::vector<std::string>(words)) {}
Argv::Argv(std::vector<std::string> words) : words_(std::move(words)) {
  // The pointers refer into words_, so its strings must not change or move afterwards.
  std::transform(words_.begin(), words_.end(), std::back_inserter(pointers_),
                 [](std::string &word) { return word.data(); });
  pointers_.push_back(nullptr);
}

}  // namespace kelmar_test
