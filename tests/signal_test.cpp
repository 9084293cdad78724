// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The wait under signals: interrupted waits are resumed, a caller's own
// SIGCHLD handling never makes a call hang, other children are left alone,
// no disposition or mask is changed, and a signal sent to the caller's
// process group never runs the caller's handler in a child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t signals_caught = 0;
std::atomic<int> children_reaped{0};  // lock-free, so safe in a handler

void count_signal(int /*signal*/) { signals_caught = signals_caught + 1; }

void reap_everything(int /*signal*/) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
    ++children_reaped;
  }
  errno = saved;
}

// Installs a handler for the life of a test and puts the old one back.
class ScopedHandler {
 public:
  ScopedHandler(int signal, void (*handler)(int), int flags) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_, &action, &old_);
  }
  ~ScopedHandler() { sigaction(signal_, &old_, nullptr); }
  ScopedHandler(const ScopedHandler &) = delete;
  ScopedHandler &operator=(const ScopedHandler &) = delete;

 private:
  int signal_;
  struct sigaction old_ {};
};

// SIGALRM every millisecond while it lives.
class SignalStorm {
 public:
  SignalStorm() : handler_(SIGALRM, count_signal, 0) {  // no SA_RESTART
    signals_caught = 0;
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
  }
  ~SignalStorm() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    // Ignoring discards an alarm still pending, which would otherwise meet
    // the default disposition once the old one is back.
    std::signal(SIGALRM, SIG_IGN);
  }
  SignalStorm(const SignalStorm &) = delete;
  SignalStorm &operator=(const SignalStorm &) = delete;

 private:
  ScopedHandler handler_;
};

int run_argv(Argv argv) {
  return exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr);
}

TEST(SignalTest, InterruptingSignalStormDoesNotEndTheWait) {
  TempDir dir;
  const std::string out = dir.file("out");
  SignalStorm storm;
  const auto start = Clock::now();
  EXPECT_EQ(run_argv(Argv{"/bin/sh", "-c", "sleep 0.3; exit 4"}), 0);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(run_argv(Argv{"/bin/sh", "-c", "sleep 0.2; kill -KILL $$"}), -1);
  EXPECT_EQ(exec_cmd_with_files_print("/bin/sh -c sleep${IFS}0.2;echo${IFS}done", nullptr,
                                      out.c_str(), nullptr, nullptr),
            0);
  EXPECT_EQ(read_file(out), "done\n");
  EXPECT_GT(signals_caught, 20) << "the storm did not happen";
  std::printf("signal storm: %d SIGALRM handled during the calls\n", int{signals_caught});
  EXPECT_TRUE(no_zombie_children());
}

TEST(SignalTest, IgnoredSigchldGivesMinusOneOnceTheChildHasEnded) {
  ScopedHandler ignore(SIGCHLD, SIG_IGN, 0);
  const auto start = Clock::now();
  errno = 0;
  EXPECT_EQ(run_argv(Argv{"/bin/sh", "-c", "sleep 0.2"}), -1);
  const int error = errno;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(error, ECHILD) << std::strerror(error);
  EXPECT_TRUE(no_zombie_children());
}

struct ReapingCase {
  const char *name;
  int flags;          // of the caller's SIGCHLD handler
  bool other_thread;  // the handler runs on a thread other than the caller's
};

void PrintTo(const ReapingCase &c, std::ostream *os) { *os << c.name; }

class ReapingHandlerTest : public ::testing::TestWithParam<ReapingCase> {};

TEST_P(ReapingHandlerTest, CallerReapingChildrenNeverMakesACallHang) {
  const ReapingCase &c = GetParam();
  ScopedHandler reaper(SIGCHLD, reap_everything, c.flags);
  constexpr int kCalls = 40;
  int collected_by_call = 0;
  const auto calls = [&] {
    if (c.other_thread) {
      // Blocked here, SIGCHLD goes to the test's main thread, which races
      // the call for the child.
      sigset_t chld;
      sigemptyset(&chld);
      sigaddset(&chld, SIGCHLD);
      pthread_sigmask(SIG_BLOCK, &chld, nullptr);
    }
    for (int i = 0; i < kCalls; ++i) {
      const int before = children_reaped;
      const char *script = i % 2 == 0 ? "exit 0" : "sleep 0.01";
      const int result =
          i % 4 == 3 ? run_argv(Argv{"/nonexistent"}) : run_argv(Argv{"/bin/sh", "-c", script});
      // 0 when the call collected its child, -1 when the handler got there
      // first; on another thread the handler may still be finishing.
      const auto deadline = Clock::now() + std::chrono::seconds(2);
      while (result == -1 && children_reaped == before && Clock::now() < deadline) {
        std::this_thread::yield();
      }
      EXPECT_EQ(result, children_reaped > before ? -1 : 0) << "call " << i;
      collected_by_call += result == 0 ? 1 : 0;
    }
  };
  if (c.other_thread) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
      calls();
      done = true;
    });
    while (!done) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    caller.join();
  } else {
    calls();
  }
  std::printf("reaping handler (%s): the call collected its child %d times of %d\n", c.name,
              collected_by_call, kCalls);
  EXPECT_TRUE(no_zombie_children());
}

INSTANTIATE_TEST_SUITE_P(Handlers, ReapingHandlerTest,
                         ::testing::Values(ReapingCase{"Interrupting", 0, false},
                                           ReapingCase{"Restarting", SA_RESTART, false},
                                           ReapingCase{"InterruptingOnAnotherThread", 0, true},
                                           ReapingCase{"RestartingOnAnotherThread", SA_RESTART,
                                                       true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SignalTest, OtherChildrenOfTheCallerAreNeverCollected) {
  pid_t quick = 0;
  pid_t slow = 0;
  char true_path[] = "/bin/true";
  char sleep_path[] = "/bin/sleep";
  char delay[] = "0.3";
  char *true_argv[] = {true_path, nullptr};
  char *sleep_argv[] = {sleep_path, delay, nullptr};
  ASSERT_EQ(posix_spawn(&quick, true_path, nullptr, nullptr, true_argv, environ), 0);
  ASSERT_EQ(posix_spawn(&slow, sleep_path, nullptr, nullptr, sleep_argv, environ), 0);
  // The quick one ends while the call waits; neither may be taken from us.
  EXPECT_EQ(run_argv(Argv{"/bin/sh", "-c", "sleep 0.1"}), 0);
  int status = -1;
  EXPECT_EQ(waitpid(quick, &status, 0), quick);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(waitpid(slow, &status, 0), slow);
  EXPECT_TRUE(no_zombie_children());
}

struct SignalState {
  struct sigaction actions[NSIG] {};
  sigset_t mask{};

  static SignalState now() {
    SignalState state;
    for (int s = 1; s < NSIG; ++s) {
      sigaction(s, nullptr, &state.actions[s]);
    }
    sigprocmask(SIG_SETMASK, nullptr, &state.mask);
    return state;
  }

  // The first signal whose disposition or membership in the mask differs, or 0.
  [[nodiscard]] int first_difference(const SignalState &other) const {
    for (int s = 1; s < NSIG; ++s) {
      const struct sigaction &a = actions[s];
      const struct sigaction &b = other.actions[s];
      if (a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags ||
          sigismember(&mask, s) != sigismember(&other.mask, s)) {
        return s;
      }
    }
    return 0;
  }
};

TEST(SignalTest, DispositionsAndMaskAreUnchangedByEveryCall) {
  TempDir dir;
  const std::string out = dir.file("out");
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t old_mask;
  sigprocmask(SIG_BLOCK, &blocked, &old_mask);
  ScopedHandler ignore_usr2(SIGUSR2, SIG_IGN, 0);
  ScopedHandler handle_term(SIGTERM, count_signal, SA_RESTART);

  const SignalState before = SignalState::now();
  Argv argv{"/bin/sh", "-c", "kill -TERM $$"};
  EXPECT_EQ(run_argv(Argv{"/bin/true"}), 0);
  EXPECT_EQ(run_argv(argv), -1);
  EXPECT_EQ(exec_cmd_with_io_print("/bin/true", stdin, stdout, stderr, nullptr), 0);
  EXPECT_EQ(exec_cmd_argv_with_files_print(argv.get(), nullptr, out.c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(exec_cmd_with_files_print("/nonexistent", nullptr, out.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(exec_cat_file(out.c_str(), stdout), 0);
  EXPECT_EQ(SignalState::now().first_difference(before), 0);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

// The SigBlk, SigIgn and SigCgt lines of a /proc status file, as the kernel
// sees that process: blocked, ignored and caught signals.
std::string signal_lines(const std::string &status) {
  std::string lines;
  std::size_t at = 0;
  while (at < status.size()) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    const std::string line = status.substr(at, end - at);
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 ||
        line.rfind("SigCgt:", 0) == 0) {
      lines += line + "\n";
    }
    at = end + 1;
  }
  return lines;
}

// Whether bit `signal` is set in the hexadecimal mask of a status line.
bool has_signal(const std::string &lines, const char *field, int signal) {
  const std::size_t at = lines.find(field);
  if (at == std::string::npos) {
    return false;
  }
  const std::size_t end = lines.find('\n', at);
  const std::string hex = lines.substr(at + std::strlen(field), end - at - std::strlen(field));
  const unsigned long long mask = std::strtoull(hex.c_str(), nullptr, 16);
  return ((mask >> (signal - 1)) & 1U) != 0;
}

// What the kernel holds for the caller while the call waits (the child
// reads /proc/$PPID/status a moment after it started) and for the program
// the child became (its own /proc/self/status): during the wait, the
// caller's own mask, not every signal blocked; in the program, the calling
// thread's mask and the caller's ignored signals, and no handler.
TEST(SignalTest, TheCallerWaitsWithItsOwnMaskAndTheProgramStartsWithIt) {
  TempDir dir;
  const std::string during = dir.file("during");
  const std::string program = dir.file("program");
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  ScopedHandler ignore_usr2(SIGUSR2, SIG_IGN, 0);
  ScopedHandler handle_term(SIGTERM, count_signal, SA_RESTART);
  const std::string own = signal_lines(read_file("/proc/thread-self/status"));
  Argv wait_argv{"/bin/sh", "-c", "sleep 0.2; cat /proc/$PPID/status >" + during};
  Argv program_argv{"/bin/cat", "/proc/self/status"};
  EXPECT_EQ(run_argv(wait_argv), 0);
  EXPECT_EQ(exec_cmd_argv_with_files_print(program_argv.get(), nullptr, program.c_str(), nullptr,
                                           nullptr),
            0);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  // A user-mode emulator (qemu-user) catches every signal itself, which is
  // what the kernel shows as the caller's handlers; the mask and the
  // ignored signals are the caller's all the same.
  if (!has_signal(own, "SigBlk:", SIGUSR1) || !has_signal(own, "SigIgn:", SIGUSR2)) {
    GTEST_SKIP() << "the kernel does not show this process's own signal state here:\n" << own;
  }
  const bool own_handlers =
      has_signal(own, "SigCgt:", SIGTERM) && !has_signal(own, "SigCgt:", SIGUSR1);
  const std::string blocked_and_ignored = own.substr(0, own.find("SigCgt:"));
  const std::string waiting = signal_lines(read_file(during));
  EXPECT_EQ(own_handlers ? waiting : waiting.substr(0, waiting.find("SigCgt:")),
            own_handlers ? own : blocked_and_ignored);
  EXPECT_EQ(signal_lines(read_file(program)), blocked_and_ignored + "SigCgt:\t0000000000000000\n");
}

// The child starts with the caller's ignored signals and the calling thread's
// mask, as execve keeps them, while a handled signal is back at its default:
// the workaround the header gives for a daemon that ignores SIGPIPE.
enum class Disposition { left_default, ignored, handled, blocked };

struct InheritCase {
  const char *name;
  Disposition caller;  // what the caller does with SIGPIPE during the call
  int result;
  const char *output;
};

void PrintTo(const InheritCase &c, std::ostream *os) { *os << c.name; }

class InheritedSignalTest : public ::testing::TestWithParam<InheritCase> {};

TEST_P(InheritedSignalTest, ChildStartsWithTheCallersIgnoredSignalsAndMask) {
  const InheritCase &c = GetParam();
  TempDir dir;
  const std::string out = dir.file("out");
  ScopedHandler handler(SIGPIPE,
                        c.caller == Disposition::ignored   ? SIG_IGN
                        : c.caller == Disposition::handled ? count_signal
                                                           : SIG_DFL,
                        0);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t old_mask;
  pthread_sigmask(c.caller == Disposition::blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only,
                  &old_mask);
  Argv argv{"/bin/sh", "-c", "kill -PIPE $$; echo alive"};
  const int result =
      exec_cmd_argv_with_files_print(argv.get(), nullptr, out.c_str(), nullptr, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(read_file(out), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Sigpipe, InheritedSignalTest,
    ::testing::Values(InheritCase{"DefaultKillsTheChild", Disposition::left_default, -1, ""},
                      InheritCase{"IgnoredStaysIgnored", Disposition::ignored, 0, "alive\n"},
                      InheritCase{"HandledIsDefaultAgain", Disposition::handled, -1, ""},
                      InheritCase{"BlockedStaysBlocked", Disposition::blocked, 0, "alive\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// A signal sent to the caller's whole process group (a terminal resize,
// kill -TERM -PGID) can land between fork and execve. It must not run the
// caller's handler in the child: a handler that ends with exit() would run
// the caller's atexit handlers there and flush its buffers a second time,
// and the call would still give 0. The caller is a process of the test in a
// group of its own, which a sender floods with one signal while it makes its
// calls. Every signal number counts: the first (SIGHUP), the real-time ones
// and the last (NSIG - 1) as much as SIGWINCH.
namespace group_signal {

constexpr int kCalls = 300;
pid_t caller_pid = 0;
int marker_fd = -1;  // the caller's code, run in a process other than the caller, says so here
volatile std::sig_atomic_t caught = 0;

// Only write(2) in a handler; a short write would show as a wrong marker.
void mark(const char *text) {
  if (write(marker_fd, text, std::strlen(text)) < 0) {
    std::abort();
  }
}

void clean_up_and_leave(int /*signal*/) {
  if (getpid() != caller_pid) {
    mark("handler\n");
    std::exit(0);
  }
  caught = caught + 1;
}

void at_exit() {
  if (getpid() != caller_pid) {
    mark("atexit\n");
  }
}

struct Report {
  int installed;  // errno of the caller's sigaction, 0 when its handler is in place
  int zero_results;
  int killed;  // -1 with errno 0: the child was ended by the signal's default action
  int caught;
  int first_difference;  // of the caller's signal state after the calls
};

// The caller: a handler, an atexit handler, a blocked signal, and a log that
// stays in its stdio buffer until the end.
[[noreturn]] void run_caller(int signal, const std::string &log_path, int report_fd) {
  setpgid(0, 0);
  caller_pid = getpid();
  Report report{0, 0, 0, 0, 0};
  struct sigaction action {};
  action.sa_handler = clean_up_and_leave;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal, &action, nullptr) != 0) {
    report.installed = errno;
  }
  // The sender waits for this: before it, a signal whose default action
  // ends a process would end the caller.
  const char ready = report.installed == 0 ? 'r' : 'n';
  if (write(report_fd, &ready, 1) != 1 || report.installed != 0) {
    _exit(write(report_fd, &report, sizeof report) == sizeof report ? 0 : 1);
  }
  std::atexit(at_exit);
  sigset_t usr2;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  sigprocmask(SIG_BLOCK, &usr2, nullptr);
  FILE *log = std::fopen(log_path.c_str(), "w");
  const SignalState before = SignalState::now();
  Argv argv{"/bin/true"};
  for (int i = 0; i < kCalls; ++i) {
    std::fprintf(log, "call %d\n", i);
    errno = 0;
    const int result = exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr);
    report.zero_results += result == 0 ? 1 : 0;
    report.killed += result == -1 && errno == 0 ? 1 : 0;
  }
  report.first_difference = SignalState::now().first_difference(before);
  report.caught = caught;
  std::fclose(log);
  _exit(write(report_fd, &report, sizeof report) == sizeof report ? 0 : 1);
}

}  // namespace group_signal

struct FloodCase {
  const char *name;
  int (*signal)();       // SIGRTMIN is known only at run time
  bool default_ignores;  // else the default action ends the child, and the call gives -1
};

void PrintTo(const FloodCase &c, std::ostream *os) { *os << c.name; }

class GroupSignalTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(GroupSignalTest, SignalToTheCallersGroupNeverRunsItsHandlerInAChild) {
  const FloodCase &c = GetParam();
  const int signal = c.signal();
  TempDir dir;
  const std::string log_path = dir.file("log");
  const std::string marker_path = dir.file("marker");
  group_signal::marker_fd =
      open(marker_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int report_pipe[2];
  ASSERT_EQ(pipe2(report_pipe, O_CLOEXEC), 0);
  std::fflush(nullptr);  // nothing of ours for a child to flush again
  const pid_t caller = fork();
  if (caller == 0) {
    close(report_pipe[0]);
    group_signal::run_caller(signal, log_path, report_pipe[1]);
  }
  close(report_pipe[1]);
  setpgid(caller, caller);  // before the sender aims at the group
  // The sender stops by itself once the group is gone or the test process
  // is, so that a test that dies leaves nothing spinning. A real-time
  // signal is queued, and a full queue (EAGAIN) only means the group is
  // behind. A signal that cannot be sent at all (qemu-user keeps the last
  // ones for itself) ends the sender at once, with status 2.
  constexpr int kCannotSend = 2;
  const pid_t test_process = getpid();
  char ready = 0;
  const bool handled = read(report_pipe[0], &ready, 1) == 1 && ready == 'r';
  const pid_t sender = handled ? fork() : -1;
  if (sender == 0) {
    if (kill(-caller, signal) != 0 && errno != EAGAIN) {
      _exit(errno == ESRCH ? 0 : kCannotSend);
    }
    while ((kill(-caller, signal) == 0 || errno == EAGAIN) && getppid() == test_process) {
      usleep(100);
    }
    _exit(0);
  }
  group_signal::Report report{-1, -1, -1, -1, -1};
  const bool reported = read(report_pipe[0], &report, sizeof report) == sizeof report;
  int status = -1;
  EXPECT_EQ(waitpid(caller, &status, 0), caller);
  int sender_status = -1;
  if (sender > 0) {
    kill(sender, SIGKILL);
    waitpid(sender, &sender_status, 0);
  }
  close(report_pipe[0]);
  close(group_signal::marker_fd);
  ASSERT_TRUE(reported);
  if (report.installed != 0) {
    GTEST_SKIP() << "signal " << signal << " cannot be handled here ("
                 << std::strerror(report.installed) << "; qemu-user keeps some for itself)";
  }
  if (WIFEXITED(sender_status) && WEXITSTATUS(sender_status) == kCannotSend) {
    GTEST_SKIP() << "signal " << signal << " cannot be sent here (qemu-user keeps some for itself)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // One line per handler or atexit handler run in a child.
  const std::string marker = read_file(marker_path);
  EXPECT_EQ(std::count(marker.begin(), marker.end(), '\n'), 0)
      << "signal " << signal << ", the caller's code ran in children: " << marker.substr(0, 15)
      << "...";
  std::string log;
  for (int i = 0; i < group_signal::kCalls; ++i) {
    log += "call " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(read_file(log_path), log);
  if (c.default_ignores) {
    EXPECT_EQ(report.zero_results, group_signal::kCalls);
  } else {
    EXPECT_EQ(report.zero_results + report.killed, group_signal::kCalls);
  }
  EXPECT_EQ(report.first_difference, 0);
  EXPECT_GT(report.caught, 0) << "no signal reached the caller";
  std::printf(
      "group signal %d: the caller handled it %d times during %d calls, %d children "
      "were ended by it\n",
      signal, report.caught, group_signal::kCalls, report.killed);
  EXPECT_TRUE(no_zombie_children());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, GroupSignalTest,
    ::testing::Values(FloodCase{"Sigwinch", [] { return SIGWINCH; }, true},
                      FloodCase{"SighupTheFirst", [] { return SIGHUP; }, false},
                      FloodCase{"RealTime", [] { return SIGRTMIN + 2; }, false},
                      FloodCase{"TheLast", [] { return NSIG - 1; }, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The status that the child ends with when its program cannot be started is
// the error number itself (never 0, never negated), though the call gives 0
// and the caller never sees it otherwise. A SIGCHLD handler of the caller's
// reads it from si_status without reaping, so the call still collects its
// own child. A program that ran shows that the handler reads real statuses.
std::atomic<int> child_end_code{0};  // lock-free, so safe in a handler
std::atomic<int> child_end_status{-1};

void record_child_end(int /*signal*/, siginfo_t *info, void * /*context*/) {
  child_end_code = info->si_code;
  child_end_status = info->si_status;
}

struct FailedStartCase {
  const char *name;
  std::vector<std::string> argv;  // empty: a vector whose entry 0 is null
  const char *cmd;                // run through the command-line form instead
  int status;
};

void PrintTo(const FailedStartCase &c, std::ostream *os) { *os << c.name; }

class FailedStartStatusTest : public ::testing::TestWithParam<FailedStartCase> {};

TEST_P(FailedStartStatusTest, ChildExitsWithTheErrorNumberOfItsFailedExecve) {
  const FailedStartCase &c = GetParam();
  struct sigaction action {};
  action.sa_sigaction = record_child_end;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGCHLD, &action, &old), 0);
  child_end_code = 0;
  child_end_status = -1;
  int result = -2;
  if (c.cmd != nullptr) {
    result = exec_cmd_with_io_print(c.cmd, stdin, stdout, stderr, nullptr);
  } else if (c.argv.empty()) {
    char *null_program[] = {nullptr};
    result = exec_cmd_argv_with_io_print(null_program, stdin, stdout, stderr, nullptr);
  } else {
    result = run_argv(Argv(c.argv));
  }
  // The child's end is pending by the time its wait returns, so the handler
  // has run; the loop only covers a signal taken by another thread.
  for (int i = 0; i < 100 && child_end_code == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(child_end_code, CLD_EXITED);
  EXPECT_EQ(child_end_status, c.status) << std::strerror(c.status);
  EXPECT_TRUE(no_zombie_children());
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FailedStartStatusTest,
    ::testing::Values(
        FailedStartCase{"MissingProgram", {"/nonexistent/program"}, nullptr, ENOENT},
        FailedStartCase{"NullProgramPath", {}, nullptr, EFAULT},
        FailedStartCase{"NotExecutable", {"/etc/passwd"}, nullptr, EACCES},
        FailedStartCase{"Directory", {"/tmp"}, nullptr, EACCES},
        FailedStartCase{"MissingProgramAsCommandLine", {}, "/nonexistent/program x", ENOENT},
        FailedStartCase{"EmptyCommandLine", {}, "", EFAULT},
        FailedStartCase{"ProgramThatRanAndExited3", {"/bin/sh", "-c", "exit 3"}, nullptr, 3}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmar_test
