// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Threads cancelled during calls. No function is a cancellation point: a
// call runs to its end, reaps its child and closes its files, and the
// request takes effect at the thread's next cancellation point after it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The argument lines come just before the child is created.
std::atomic<bool> child_about_to_start{false};
void note_argument(const char *line) {
  if (std::strncmp(line, "  arg[", 6) == 0) {
    child_about_to_start = true;
  }
}

struct PathCall {
  std::string out;
  int result = -2;
  std::atomic<bool> returned{false};
  std::atomic<bool> ran_past_cancellation_point{false};
};

[[gnu::noinline]] int sleeping_path_call(const PathCall &call) {
  char shell[] = "/bin/sh";
  char dash_c[] = "-c";
  char script[] = "sleep 0.3; echo done";
  char *argv[] = {shell, dash_c, script, nullptr};
  return exec_cmd_argv_with_files_print(argv, nullptr, call.out.c_str(), nullptr, note_argument);
}

// The frames that the cancellation unwinds hold nothing to destroy and no
// array: ASan leaves an unwound frame's redzones poisoned, and the thread's
// own exit then trips over them.
void *run_path_call(void *arg) {
  auto *call = static_cast<PathCall *>(arg);
  call->result = sleeping_path_call(*call);
  call->returned = true;
  pthread_testcancel();
  call->ran_past_cancellation_point = true;
  return nullptr;
}

TEST(CancelTest, ACallCancelledWhileItWaitsEndsWithItsChildReapedAndFilesClosed) {
  TempDir dir;
  const int fds_before = count_open_fds();
  PathCall call;
  call.out = dir.file("out");
  child_about_to_start = false;
  pthread_t thread{};
  ASSERT_EQ(pthread_create(&thread, nullptr, run_path_call, &call), 0);
  for (int i = 0; i < 10000 && !child_about_to_start; ++i) {
    pause_ms(1);
  }
  pause_ms(50);  // the call now waits for its child, which sleeps on
  // No early return until the thread, which uses `call`, is joined.
  EXPECT_FALSE(call.returned) << "the call ended before the cancellation";
  EXPECT_EQ(pthread_cancel(thread), 0);
  void *exit_value = nullptr;
  ASSERT_EQ(pthread_join(thread, &exit_value), 0);
  EXPECT_EQ(exit_value, PTHREAD_CANCELED);
  EXPECT_TRUE(call.returned);
  EXPECT_EQ(call.result, 0);
  EXPECT_FALSE(call.ran_past_cancellation_point);
  EXPECT_EQ(read_file(call.out), "done\n");
  EXPECT_TRUE(no_zombie_children());
  EXPECT_EQ(count_open_fds(), fds_before);
}

// What the workers of the repeated test use, made before they start so
// that their own frames own nothing.
struct CallEnv {
  std::string in;
  std::string out;
  FILE *sink = nullptr;  // /dev/null, shared by every worker
};

struct Worker {
  const CallEnv *env = nullptr;
  int kind = 0;
  pthread_t thread{};
  std::atomic<bool> in_call{false};
  std::atomic<int> calls{0};
};

int one_call(const CallEnv &env, int kind) {
  char program[] = "/bin/true";
  char *argv[] = {program, nullptr};
  switch (kind) {
    case 0:
      return exec_cmd_argv_with_io_print(argv, stdin, env.sink, env.sink, nullptr);
    case 1:
      return exec_cmd_with_io_print("/bin/sh -c exit", stdin, env.sink, env.sink, nullptr);
    case 2:
      return exec_cmd_argv_with_files_print(argv, env.in.c_str(), env.out.c_str(), env.out.c_str(),
                                            nullptr);
    case 3:
      return exec_cmd_with_files_print("/bin/true", env.in.c_str(), env.out.c_str(), nullptr,
                                       nullptr);
    default:
      return exec_cat_file(env.in.c_str(), env.sink);
  }
}

void *call_until_cancelled(void *arg) {
  auto *worker = static_cast<Worker *>(arg);
  for (;;) {
    worker->in_call = true;
    (void)one_call(*worker->env, worker->kind);
    worker->in_call = false;
    ++worker->calls;
    pthread_testcancel();
  }
}

constexpr int kKinds = 5;
constexpr int kWorkersPerKind = 2;
constexpr int kRounds = 30;

TEST(CancelTest, ThreadsCancelledAgainAndAgainDuringEveryKindOfCallLeaveAWorkingProcess) {
  TempDir dir;
  CallEnv env;
  env.in = dir.file("in");
  env.out = dir.file("out");
  write_file(env.in, "input\n");
  env.sink = std::fopen("/dev/null", "we");
  ASSERT_NE(env.sink, nullptr);
  const int fds_before = count_open_fds();
  alarm(120);  // a deadlock ends the process instead of hanging the suite
  int cancelled_during_a_call = 0;
  int calls = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The workers use `workers` and `env`: every one started is cancelled
    // and joined before the loop may end early.
    std::array<Worker, static_cast<std::size_t>(kKinds) * kWorkersPerKind> workers;
    std::size_t started = 0;
    for (; started < workers.size(); ++started) {
      Worker &worker = workers[started];
      worker.env = &env;
      worker.kind = static_cast<int>(started) % kKinds;
      const int created = pthread_create(&worker.thread, nullptr, call_until_cancelled, &worker);
      EXPECT_EQ(created, 0) << "worker " << started;
      if (created != 0) {
        break;
      }
    }
    pause_ms(1 + round % 4);
    for (std::size_t i = 0; i < started; ++i) {
      cancelled_during_a_call += workers[i].in_call ? 1 : 0;
      EXPECT_EQ(pthread_cancel(workers[i].thread), 0);
    }
    for (std::size_t i = 0; i < started; ++i) {
      void *exit_value = nullptr;
      EXPECT_EQ(pthread_join(workers[i].thread, &exit_value), 0);
      EXPECT_EQ(exit_value, PTHREAD_CANCELED);
      calls += workers[i].calls;
    }
    if (started < workers.size()) {
      break;
    }
  }
  // Every lock a cancelled thread could have held is free again.
  for (int kind = 0; kind < kKinds; ++kind) {
    EXPECT_EQ(one_call(env, kind), 0) << "kind " << kind;
  }
  alarm(0);
  EXPECT_GT(cancelled_during_a_call, 0) << calls << " calls";
  EXPECT_TRUE(no_zombie_children());
  EXPECT_EQ(count_open_fds(), fds_before);
  std::fclose(env.sink);
}

// Each call gives the thread back the cancellation state and type it came
// with, whatever they were: a caller that keeps cancellation off around its
// own critical work must not find it on again.
struct CallerCancellation {
  const char *name;
  int state;
  int type;
};

void PrintTo(const CallerCancellation &c, std::ostream *os) { *os << c.name; }

class CallerCancellationTest : public ::testing::TestWithParam<CallerCancellation> {};

TEST_P(CallerCancellationTest, EveryCallLeavesTheCallersStateAndType) {
  const CallerCancellation &c = GetParam();
  TempDir dir;
  CallEnv env;
  env.in = dir.file("in");
  env.out = dir.file("out");
  write_file(env.in, "input\n");
  env.sink = std::fopen("/dev/null", "we");
  ASSERT_NE(env.sink, nullptr);
  // A thread of its own, which nothing cancels, so that the test's thread
  // keeps its own state.
  std::array<int, kKinds> results{};
  std::array<int, kKinds> states{};
  std::array<int, kKinds> types{};
  std::thread caller([&] {
    int ignored = 0;
    pthread_setcancelstate(c.state, &ignored);
    pthread_setcanceltype(c.type, &ignored);
    for (int kind = 0; kind < kKinds; ++kind) {
      const auto i = static_cast<std::size_t>(kind);
      results[i] = one_call(env, kind);
      pthread_setcancelstate(c.state, &states[i]);
      pthread_setcanceltype(c.type, &types[i]);
    }
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &ignored);
  });
  caller.join();
  std::fclose(env.sink);
  for (int kind = 0; kind < kKinds; ++kind) {
    const auto i = static_cast<std::size_t>(kind);
    EXPECT_EQ(results[i], 0) << "kind " << kind;
    EXPECT_EQ(states[i], c.state) << "kind " << kind;
    EXPECT_EQ(types[i], c.type) << "kind " << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, CallerCancellationTest,
    ::testing::Values(
        CallerCancellation{"DisabledDeferred", PTHREAD_CANCEL_DISABLE, PTHREAD_CANCEL_DEFERRED},
        CallerCancellation{"DisabledAsynchronous", PTHREAD_CANCEL_DISABLE,
                           PTHREAD_CANCEL_ASYNCHRONOUS},
        CallerCancellation{"EnabledDeferred", PTHREAD_CANCEL_ENABLE, PTHREAD_CANCEL_DEFERRED},
        CallerCancellation{"EnabledAsynchronous", PTHREAD_CANCEL_ENABLE,
                           PTHREAD_CANCEL_ASYNCHRONOUS}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelmar_test
