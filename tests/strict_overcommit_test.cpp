// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Strict overcommit (vm.overcommit_memory=2), as devices without swap run:
// a caller that has committed most of what the kernel allows still starts
// programs through every launcher. A forked child would have to commit the
// caller's whole private writable size again, and cannot; a child that
// borrows the caller's memory until execve commits nothing.
// The test changes system-wide settings, so it runs only as root and when
// asked: KELMAR_TEST_STRICT_OVERCOMMIT=1, which the emulated ARM machine's
// /init sets (a host, or qemu-user there, must never be changed). The old
// settings are written back however the test ends.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

constexpr const char *kAskedBy = "KELMAR_TEST_STRICT_OVERCOMMIT";
constexpr const char *kMode = "/proc/sys/vm/overcommit_memory";
constexpr const char *kRatio = "/proc/sys/vm/overcommit_ratio";
constexpr const char *kKbytes = "/proc/sys/vm/overcommit_kbytes";
// Half the RAM, as such devices are often set up: in a small machine the
// caller can still touch all it commits.
constexpr const char *kStrictRatio = "50";
// Commit left free once the caller has mapped its share: the child's
// program (busybox), the harness's shell, awk and tee, the caller's own
// stdio and files all fit in it. Only a second copy of the caller must not.
constexpr long kMarginKib = 32L * 1024;

std::optional<std::string> read_setting(const char *path) {
  FILE *f = std::fopen(path, "re");
  if (f == nullptr) {
    return std::nullopt;
  }
  char line[64] = {};
  const bool ok = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!ok) {
    return std::nullopt;
  }
  std::string value(line);
  while (!value.empty() && value.back() == '\n') {
    value.pop_back();
  }
  return value;
}

bool write_setting(const char *path, const std::string &value) {
  FILE *f = std::fopen(path, "we");
  if (f == nullptr) {
    return false;
  }
  const bool written = std::fputs(value.c_str(), f) >= 0;
  return std::fclose(f) == 0 && written;
}

// A field of /proc/meminfo in KiB, or -1.
long meminfo_kib(const char *field) {
  FILE *f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) {
    return -1;
  }
  const std::size_t len = std::strlen(field);
  char line[128];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
      kib = std::strtol(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

// The three overcommit settings as found, put back on restore() or at the
// latest on destruction. Writing the ratio clears the kilobyte limit and
// writing that limit clears the ratio, so only the one in force is written.
class OvercommitSettings {
 public:
  OvercommitSettings(std::string mode, std::string ratio, std::string kbytes)
      : mode_(std::move(mode)), ratio_(std::move(ratio)), kbytes_(std::move(kbytes)) {}
  // The fallback: a test that ended early still puts the system back.
  ~OvercommitSettings() {
    if (!restore()) {
      std::fprintf(stderr, "could not put back %s\n", describe().c_str());
    }
  }
  OvercommitSettings(const OvercommitSettings &) = delete;
  OvercommitSettings &operator=(const OvercommitSettings &) = delete;

  [[nodiscard]] bool restore() {
    if (restored_) {
      return true;
    }
    restored_ = true;
    const bool mode = write_setting(kMode, mode_);
    const bool limit =
        kbytes_ != "0" ? write_setting(kKbytes, kbytes_) : write_setting(kRatio, ratio_);
    return mode && limit;
  }
  [[nodiscard]] std::string describe() const {
    return "overcommit_memory " + mode_ + ", overcommit_ratio " + ratio_ + ", overcommit_kbytes " +
           kbytes_;
  }

 private:
  std::string mode_, ratio_, kbytes_;
  bool restored_ = false;
};

// Private writable memory, every page written once, so that it is committed
// and really in use.
class TouchedMemory {
 public:
  explicit TouchedMemory(std::size_t size)
      : size_(size),
        base_(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    if (base_ == MAP_FAILED) {
      return;
    }
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t at = 0; at < size_; at += page) {
      static_cast<volatile char *>(base_)[at] = 1;
    }
  }
  ~TouchedMemory() {
    if (base_ != MAP_FAILED) {
      munmap(base_, size_);
    }
  }
  TouchedMemory(const TouchedMemory &) = delete;
  TouchedMemory &operator=(const TouchedMemory &) = delete;
  [[nodiscard]] bool mapped() const { return base_ != MAP_FAILED; }

 private:
  std::size_t size_;
  void *base_;
};

std::string commit_figures() {
  return "CommitLimit " + std::to_string(meminfo_kib("CommitLimit")) + " KiB, Committed_AS " +
         std::to_string(meminfo_kib("Committed_AS")) + " KiB";
}

class StrictOvercommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *asked = std::getenv(kAskedBy);
    if (asked == nullptr || std::strcmp(asked, "1") != 0) {
      GTEST_SKIP() << "changes vm.overcommit_memory for the whole system: runs only with "
                   << kAskedBy << "=1 (the emulated ARM machine sets it)";
    }
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to write " << kMode;
    }
    const auto mode = read_setting(kMode);
    const auto ratio = read_setting(kRatio);
    const auto kbytes = read_setting(kKbytes);
    ASSERT_TRUE(mode && ratio && kbytes) << "cannot read the overcommit settings";
    settings_.emplace(*mode, *ratio, *kbytes);
    ASSERT_TRUE(write_setting(kRatio, kStrictRatio) && write_setting(kMode, "2"))
        << "cannot write the overcommit settings (" << std::strerror(errno) << ")";

    // The caller's own mappings count once already; what it maps now counts
    // again in a fork, which must not fit in the margin left.
    const long headroom = meminfo_kib("CommitLimit") - meminfo_kib("Committed_AS");
    ASSERT_GT(headroom, 3 * kMarginKib) << "too little commit to test with: " << commit_figures();
    const auto size = static_cast<std::size_t>(headroom - kMarginKib) * 1024;
    memory_.emplace(size);
    ASSERT_TRUE(memory_->mapped()) << "cannot map " << size / 1024 << " KiB ("
                                   << std::strerror(errno) << "): " << commit_figures();
  }

  void TearDown() override {
    memory_.reset();
    if (settings_) {
      EXPECT_TRUE(settings_->restore()) << "could not put back " << settings_->describe();
    }
  }

  std::optional<OvercommitSettings> settings_;
  std::optional<TouchedMemory> memory_;
};

// The scene itself: a fork cannot be had, a child that commits nothing can.
// Without this a kernel that did not account would pass the test below
// with any library.
TEST_F(StrictOvercommitTest, ForkFailsWherePosixSpawnStarts) {
  const pid_t forked = fork();
  if (forked == 0) {
    _exit(0);
  }
  const int fork_errno = errno;
  if (forked > 0) {
    waitpid(forked, nullptr, 0);
  }
  EXPECT_EQ(forked, -1) << "fork still fits: " << commit_figures();
  EXPECT_EQ(fork_errno, ENOMEM) << std::strerror(fork_errno);

  Argv argv{"/bin/true"};
  pid_t spawned = -1;
  const int error = posix_spawn(&spawned, "/bin/true", nullptr, nullptr, argv.get(), environ);
  ASSERT_EQ(error, 0) << "posix_spawn: " << std::strerror(error) << "; " << commit_figures();
  int status = -1;
  ASSERT_EQ(waitpid(spawned, &status, 0), spawned);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

struct LauncherCase {
  const char *name;
  // Runs the call, its output into the file; the call's result.
  std::function<int(const std::string &out)> call;
};

int argv_with_io(const std::string &out) {
  Argv argv{"/bin/sh", "-c", "echo exec_cmd_argv_with_io_print"};
  FILE *f = std::fopen(out.c_str(), "we");
  if (f == nullptr) {
    return -2;
  }
  const int result = exec_cmd_argv_with_io_print(argv.get(), stdin, f, stderr, nullptr);
  std::fclose(f);
  return result;
}

int cmd_with_io(const std::string &out) {
  FILE *f = std::fopen(out.c_str(), "we");
  if (f == nullptr) {
    return -2;
  }
  const int result =
      exec_cmd_with_io_print("/bin/echo exec_cmd_with_io_print", stdin, f, stderr, nullptr);
  std::fclose(f);
  return result;
}

int argv_with_files(const std::string &out) {
  Argv argv{"/bin/echo", "exec_cmd_argv_with_files_print"};
  return exec_cmd_argv_with_files_print(argv.get(), nullptr, out.c_str(), nullptr, nullptr);
}

int cmd_with_files(const std::string &out) {
  return exec_cmd_with_files_print("/bin/echo exec_cmd_with_files_print", nullptr, out.c_str(),
                                   nullptr, nullptr);
}

TEST_F(StrictOvercommitTest, EveryLauncherStartsItsProgram) {
  const LauncherCase cases[] = {
      {"exec_cmd_argv_with_io_print", argv_with_io},
      {"exec_cmd_with_io_print", cmd_with_io},
      {"exec_cmd_argv_with_files_print", argv_with_files},
      {"exec_cmd_with_files_print", cmd_with_files},
  };
  TempDir dir;
  for (const auto &c : cases) {
    const std::string out = dir.file(c.name);
    errno = 0;
    const int result = c.call(out);
    const int call_errno = errno;
    EXPECT_EQ(result, 0) << c.name << ": " << std::strerror(call_errno) << "; " << commit_figures();
    // Exit status 0 is also what a child that failed to start gives: only
    // the program's output shows it ran.
    EXPECT_EQ(read_file(out), std::string(c.name) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace kelmar_test
