// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The child that borrows the caller's memory, followed by a tracer from its
// creation to its execve or exit: every byte of the caller it changed lies
// in its own stack buffer, it ran only the library's child code, and the
// caller's errno, signal mask and handlers come back as they were. Its own
// executable: the caller is a fork of this process, which must start no
// thread of its own (a sanitizer's are stopped while the child runs), and
// nothing else may run traced.
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "child_syscall.h"
#include "child_tracer.h"
#include "gtest/gtest.h"
#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

// The library's functions that run in the child: its own clone trap and the
// child proper.
const std::vector<std::string> kChildFunctions{"run_child", "clone_vfork"};

// Where the child may write: its buffer, exactly. The library's creation
// starts the child at the top of the buffer, less what the ABI lets a
// called function write in its caller's frame, and pops nothing before it
// calls the child's function (i386's, which starts on the caller's stack,
// moves to that top at once).
#if defined(__s390x__)
constexpr std::size_t kCallerFrameArea = 160;  // the register save area
#elif defined(__powerpc64__)
constexpr std::size_t kCallerFrameArea = 32;  // back chain, CR, LR and TOC save words
#elif defined(__powerpc__)
constexpr std::size_t kCallerFrameArea = 16;  // back chain and LR save word, 16-byte aligned
#elif defined(__mips__)
constexpr std::size_t kCallerFrameArea = 16;  // o32's home for a0-a3
#else
constexpr std::size_t kCallerFrameArea = 0;
#endif
constexpr StackWindow kStackWindow{kelmar::kChildStackBytes - kCallerFrameArea, kCallerFrameArea,
                                   0};

// The caller's exit status when it cannot be traced.
constexpr int kNoPtrace = 77;
constexpr int kCallersErrno = 4242;

// The kernel's signal set: 64 signals, 128 on MIPS (its _NSIG).
#if defined(__mips__)
constexpr std::size_t kKernelSigsetBytes = 16;
#else
constexpr std::size_t kKernelSigsetBytes = 8;
#endif

// glibc's sigaction copies a whole sigset_t out of a kernel struct of which
// the kernel filled only its own set's bytes: only those are compared.
struct CallerState {
  std::array<unsigned char, 16> mask{};
  std::vector<struct sigaction> actions;
  std::vector<int> results;
};

CallerState caller_state() {
  CallerState state;
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, state.mask.data(), kKernelSigsetBytes);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction action {};
    state.results.push_back(sigaction(signal, nullptr, &action));
    state.actions.push_back(action);
  }
  return state;
}

// What differs, one line each; empty when nothing does.
std::string differences(const CallerState &before, const CallerState &after) {
  std::string text;
  if (before.mask != after.mask) {
    text += "the signal mask changed\n";
  }
  for (std::size_t i = 0; i < before.actions.size(); ++i) {
    const struct sigaction &b = before.actions[i];
    const struct sigaction &a = after.actions[i];
    if (before.results[i] != after.results[i] || b.sa_handler != a.sa_handler ||
        b.sa_flags != a.sa_flags || std::memcmp(&b.sa_mask, &a.sa_mask, kKernelSigsetBytes) != 0) {
      text += "the action of signal " + std::to_string(i + 1) + " changed\n";
    }
  }
  return text;
}

void on_signal(int /*unused*/) {}
void on_signal_with_info(int /*unused*/, siginfo_t * /*unused*/, void * /*unused*/) {}

// Handlers the child must reset, an ignored signal it must keep, and a
// mask it must restore, all of which the call must leave to the caller.
void set_up_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  sigaction(SIGRTMIN + 3, &action, nullptr);
  action.sa_sigaction = on_signal_with_info;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaddset(&action.sa_mask, SIGINT);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGUSR2, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGWINCH);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGRTMAX - 1);
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

// The stack below the caller, where the call's frames and the child's
// buffer will lie, filled with a pattern: a byte the child overwrites with
// the same value it held would not be seen.
[[gnu::noinline]] void paint_stack() {
  volatile unsigned char area[32 * 1024];  // NOLINT(*-avoid-c-arrays)
  std::fill(std::begin(area), std::end(area), 0xa5);
}

struct Paths {
  std::string in, out, err;
};

using Call = int (*)(const Paths &);

// In the forked caller: stops for the tracer, makes the call, and reports
// on `report_fd` what the call left changed.
int run_caller(Call call, const Paths &paths, int report_fd) {
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
    const std::string why = std::string("PTRACE_TRACEME: ") + std::strerror(errno);
    [[maybe_unused]] const ssize_t written = write(report_fd, why.data(), why.size());
    return kNoPtrace;
  }
  set_up_signals();
  const CallerState before = caller_state();
  kill(getpid(), SIGSTOP);
  paint_stack();
  errno = kCallersErrno;
  const int result = call(paths);
  const int errno_after = errno;
  std::string report = "result " + std::to_string(result) + ", errno " +
                       (errno_after == kCallersErrno ? "kept" : std::to_string(errno_after)) + "\n";
  report += differences(before, caller_state());
  [[maybe_unused]] const ssize_t written = write(report_fd, report.data(), report.size());
  return 0;
}

struct TracedCall {
  ChildTrace trace;
  bool ran = false;
};

TracedCall trace_call(Call call, const Paths &paths, const ChildCode &code,
                      const StackWindow &window = kStackWindow) {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    return {};
  }
  const pid_t caller = fork();
  if (caller == 0) {
    close(fds[0]);
    _exit(run_caller(call, paths, fds[1]));
  }
  close(fds[1]);
  TracedCall traced;
  if (caller > 0) {
    traced.trace = trace_child(caller, fds[0], kNoPtrace, code, window);
    traced.ran = true;
  }
  close(fds[0]);
  return traced;
}

std::string lines(const std::vector<std::string> &items) {
  std::string text;
  for (const std::string &item : items) {
    text += "  " + item + "\n";
  }
  return text;
}

// Whether the trace says there is nothing to check.
bool nothing_to_check(const ChildTrace &trace) {
  return trace.outcome == ChildTrace::Outcome::no_ptrace ||
         trace.outcome == ChildTrace::Outcome::forked;
}

std::string skip_reason(const ChildTrace &trace) {
  if (trace.outcome == ChildTrace::Outcome::no_ptrace) {
    return "no ptrace here (an emulator such as qemu-user, or a sandbox): " + trace.caller_report;
  }
  return "the child is a forked copy in this build or here (another architecture, "
         "ThreadSanitizer, valgrind): it shares nothing with the caller to check";
}

// Bytes from `address` down to `lower`, which may lie above it.
long long below(std::uintptr_t address, std::uintptr_t lower) {
  return static_cast<long long>(address) - static_cast<long long>(lower);
}

void print_measure(const std::string &name, const ChildTrace &trace, const ChildCode &code) {
  std::cout << "[ measured ] " << name << ": " << trace.stops
            << (trace.single_stepped ? " single steps" : " system-call stops") << " to "
            << trace.end << "; the lowest changed byte " << trace.deepest_write
            << " bytes below the top of the child's stack (taken "
            << below(trace.stack_top, trace.first_sp)
            << " above its first stack pointer), its stack pointer at most "
            << below(trace.stack_top, trace.lowest_sp) << " below; " << trace.compared_bytes / 1024
            << " KiB in " << trace.compared_mappings
            << " writable mappings compared; code: " << code.source << "\n";
  for (const std::string &note : trace.notes) {
    std::cout << "[ measured ]   " << note << "\n";
  }
  testing::Test::RecordProperty("deepest_write", static_cast<int>(trace.deepest_write));
}

struct CallCase {
  const char *name;
  Call call;
  const char *end;  // how the child's part ends
};

void ignore_line(const char * /*unused*/) {}

const std::array<CallCase, 5> kCalls{{
    {"CallersStreams",
     [](const Paths &) {
       Argv argv{"/bin/true"};
       return exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr);
     },
     "execve"},
    {"FilesForAllThree",  // the string form, traced: the deepest path
     [](const Paths &p) {
       return exec_cmd_with_files_print("/bin/echo ran", p.in.c_str(), p.out.c_str(), p.err.c_str(),
                                        ignore_line);
     },
     "execve"},
    {"SwappedOutputAndError",
     [](const Paths &) {
       Argv argv{"/bin/true"};
       return exec_cmd_argv_with_io_print(argv.get(), stdin, stderr, stdout, nullptr);
     },
     "execve"},
    {"MissingProgram",
     [](const Paths &) {
       Argv argv{"/nonexistent/kelmar-program"};
       return exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr);
     },
     "exit"},
    {"NullProgram",
     [](const Paths &) {
       std::array<char *, 1> argv{nullptr};
       return exec_cmd_argv_with_io_print(argv.data(), stdin, stdout, stderr, nullptr);
     },
     "exit"},
}};

void PrintTo(const CallCase &call, std::ostream *out) { *out << call.name; }

class ChildWritesTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(ChildWritesTest, OnlyItsOwnStackAndCode) {
  const ChildCode code = library_child_code(kChildFunctions);
  ASSERT_TRUE(code.error.empty()) << code.error;
  const TempDir dir;
  const Paths paths{dir.file("in"), dir.file("out"), dir.file("err")};
  write_file(paths.in, "input\n");
  const TracedCall traced = trace_call(GetParam().call, paths, code);
  ASSERT_TRUE(traced.ran) << "no caller could be started";
  const ChildTrace &trace = traced.trace;
  if (nothing_to_check(trace)) {
    GTEST_SKIP() << skip_reason(trace);
  }
  ASSERT_EQ(trace.outcome, ChildTrace::Outcome::traced) << trace.why;
  EXPECT_EQ(trace.caller_report, "result 0, errno kept\n");
  EXPECT_EQ(trace.end, GetParam().end);
  EXPECT_TRUE(trace.problems.empty()) << lines(trace.problems);
  EXPECT_EQ(trace.foreign_stops, 0U)
      << "of " << trace.stops << " stops, outside " << code.source << ":\n"
      << lines(trace.foreign_pcs);
  EXPECT_TRUE(trace.stray_writes.empty())
      << trace.stray_addresses.size() << " runs of changed bytes outside the child's stack (its "
      << "top " << std::hex << trace.stack_top << "):\n"
      << lines(trace.stray_writes);
  print_measure(GetParam().name, trace, code);
}

INSTANTIATE_TEST_SUITE_P(Calls, ChildWritesTest, ::testing::ValuesIn(kCalls),
                         [](const auto &info) { return std::string(info.param.name); });

// The tracer's own check, on a child of the test's making that writes what
// the library's must not: a global, the heap and errno. Each must be found,
// at its address, and the child's code must be found foreign.
int planted_global = 0;
int *planted_heap = nullptr;

// Uninstrumented as the library's child is, so that its writes are only the
// planted ones (a coverage build would count its edges too).
KELMAR_UNINSTRUMENTED int planted_child(void * /*unused*/) {
  planted_global = 1;
  *planted_heap = 2;
  errno = 3;
  return 0;
}

// The C library's clone keeps the function and its argument above the
// child's first stack pointer (16 bytes on x86-64, 8 on ARM), which the
// child pops and then overwrites: the window allows that much above.
constexpr StackWindow kPlantedWindow{kelmar::kChildStackBytes - 16, 0, 16};

int clone_planted_child(const Paths & /*unused*/) {
  alignas(16) unsigned char stack[kelmar::kChildStackBytes];  // NOLINT(*-avoid-c-arrays)
  const pid_t pid =
      clone(planted_child, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid ? 0 : -1;
}

TEST(ChildTracerTest, FindsPlantedWrites) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer takes a clone that shares memory for a fork";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer takes a clone that shares memory for a fork";
#endif
#endif
  const ChildCode code = library_child_code(kChildFunctions);
  ASSERT_TRUE(code.error.empty()) << code.error;
  std::vector<int> heap(1, 0);
  planted_heap = heap.data();
  const TracedCall traced = trace_call(clone_planted_child, Paths{}, code, kPlantedWindow);
  ASSERT_TRUE(traced.ran);
  const ChildTrace &trace = traced.trace;
  if (trace.outcome == ChildTrace::Outcome::no_ptrace) {
    GTEST_SKIP() << skip_reason(trace);
  }
  ASSERT_EQ(trace.outcome, ChildTrace::Outcome::traced) << trace.why;
  EXPECT_EQ(trace.caller_report, "result 0, errno 3\n");
  EXPECT_EQ(trace.end, "exit");
  const std::vector<std::uintptr_t> planted{reinterpret_cast<std::uintptr_t>(&planted_global),
                                            reinterpret_cast<std::uintptr_t>(planted_heap),
                                            reinterpret_cast<std::uintptr_t>(&errno)};
  for (const std::uintptr_t address : planted) {
    const bool found =
        std::any_of(trace.stray_addresses.begin(), trace.stray_addresses.end(),
                    [&](std::uintptr_t at) { return at >= address && at < address + sizeof(int); });
    EXPECT_TRUE(found) << "no change found at " << std::hex << address << "; found:\n"
                       << lines(trace.stray_writes);
  }
  EXPECT_EQ(trace.stray_addresses.size(), planted.size()) << lines(trace.stray_writes);
  // Its code is the C library's clone and this file's: from its first stop
  // on, outside the library (only i386's __kernel_vsyscall is allowed).
  ASSERT_FALSE(trace.foreign_pcs.empty()) << "no stop found outside the library's code";
  EXPECT_EQ(trace.foreign_pcs.front().rfind("stop 0 at ", 0), 0U) << lines(trace.foreign_pcs);
}

}  // namespace
}  // namespace kelmar_test
