// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The child that borrows the caller's memory until execve: what a caller
// sees of it. No pthread_atfork handler runs; the calling thread's mask
// comes back bit for bit, the C library's own signals included; a call
// fits on a small thread stack; a periodic SIGEV_THREAD timer may call the
// library from its callback; and a sandbox that refuses such a child still
// gets its program run.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

// The builds in which the library's child shares the caller's memory:
// elsewhere (other architectures, ThreadSanitizer) it is forked, and fork
// runs the atfork handlers.
#if defined(__SANITIZE_THREAD__)
#define KELMAR_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELMAR_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(KELMAR_TEST_CHILD_SHARES_MEMORY)  // as the architecture's file in src/exec/arch says
constexpr bool kChildBorrowsMemory = true;
#else
constexpr bool kChildBorrowsMemory = false;
#endif

// The kernel's signal mask of the calling thread, as the kernel lays it out:
// words of unsigned long, signal 1 in the lowest bit of the first. Read as
// one 64-bit integer it would come out in the wrong word order on 32-bit
// big-endian machines (powerpc, MIPS), and MIPS has 128 signals.
struct KernelMask {
  static constexpr std::size_t kWordBits = CHAR_BIT * sizeof(unsigned long);
  static constexpr std::size_t kMostWords = 1024 / kWordBits;  // larger than any kernel's
  std::array<unsigned long, kMostWords> words{};
  bool operator==(const KernelMask &other) const { return words == other.words; }
  void add(int signal) { words.at(index(signal)) |= mask_of(signal); }
  [[nodiscard]] bool has(int signal) const {
    return (words.at(index(signal)) & mask_of(signal)) != 0;
  }
  static std::size_t index(int signal) { return static_cast<std::size_t>(signal - 1) / kWordBits; }
  static unsigned long mask_of(int signal) {
    return 1UL << (static_cast<std::size_t>(signal - 1) % kWordBits);
  }
};

// The kernel's set size in bytes (8, or 16 on MIPS): rt_sigprocmask takes
// exactly its own size and refuses every other with EINVAL.
std::size_t kernel_set_bytes() {
  KernelMask mask;
  for (std::size_t bytes = sizeof(unsigned long); bytes <= sizeof mask.words; bytes *= 2) {
    if (syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, mask.words.data(), bytes) == 0) {
      return bytes;
    }
  }
  return 0;
}

int kernel_signals() { return static_cast<int>(CHAR_BIT * kernel_set_bytes()); }

KernelMask thread_mask() {
  KernelMask mask;
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, mask.words.data(), kernel_set_bytes());
  return mask;
}

void set_thread_mask(const KernelMask &mask) {
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, mask.words.data(), nullptr, kernel_set_bytes());
}

// The signals in one mask and not in the other, for a failure's message.
std::string differing_signals(const KernelMask &one, const KernelMask &other) {
  std::string signals;
  for (int signal = 1; signal <= kernel_signals(); ++signal) {
    if (one.has(signal) != other.has(signal)) {
      signals += ' ';
      signals += std::to_string(signal);
    }
  }
  return signals;
}

// Runs `scenario` in a forked process and gives its wait status, so that a
// process-wide effect (a seccomp filter, a fatal signal) stays there.
template <typename Scenario>
int in_own_process(Scenario scenario) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(scenario());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// Set while a test wants to know whether a child handler ran; the handler
// writes to the pipe, which the test then reads.
std::atomic<int> atfork_pipe{-1};

void note_atfork_child() {
  const char mark = 'x';
  if (const int fd = atfork_pipe.load(); fd >= 0) {
    [[maybe_unused]] const ssize_t written = write(fd, &mark, 1);
  }
}

TEST(BorrowedMemoryTest, NoAtforkHandlerRuns) {
  if (!kChildBorrowsMemory) {
    GTEST_SKIP() << "the child is forked on this architecture, and fork runs them";
  }
  static const int registered = pthread_atfork(nullptr, nullptr, note_atfork_child);
  ASSERT_EQ(registered, 0);
  std::array<int, 2> fds{};
  ASSERT_EQ(pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK), 0);
  atfork_pipe = fds[1];
  Argv argv{"/bin/true"};
  EXPECT_EQ(exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr), 0);
  EXPECT_EQ(exec_cmd_with_io_print("/bin/true", stdin, stdout, stderr, nullptr), 0);
  atfork_pipe = -1;
  char mark = 0;
  EXPECT_EQ(read(fds[0], &mark, 1), -1) << "an atfork child handler ran";
  close(fds[0]);
  close(fds[1]);
}

// glibc's pthread_sigmask and sigprocmask leave its own signals (32 and 33)
// out of a new mask, and musl's leaves its own (32 to 34) out of the old
// mask it returns: either way, a mask restored through them loses those bits.
TEST(BorrowedMemoryTest, CallersMaskComesBackBitForBit) {
#ifdef KELMAR_TEST_THREAD_SANITIZER
  GTEST_SKIP() << "a ThreadSanitizer build sets the mask through the C library, as the "
                  "sanitizer must see it";
#endif
  ASSERT_NE(kernel_signals(), 0) << "no set size that rt_sigprocmask takes";
  const KernelMask before = thread_mask();
  KernelMask blocked = before;
  for (const int signal : {32, 33, 34, SIGRTMIN + 1, kernel_signals(), SIGUSR1}) {
    blocked.add(signal);
  }
  set_thread_mask(blocked);
  // As the kernel took it: qemu-user keeps the last signal for itself.
  const KernelMask requested = thread_mask();
  Argv argv{"/bin/true"};
  const int result = exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr);
  const KernelMask after = thread_mask();
  set_thread_mask(before);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(requested.has(32) && requested.has(33) && requested.has(34))
      << "the C library's own signals were not blocked";
  EXPECT_EQ(after, requested) << "changed signals:" << differing_signals(after, requested);
}

struct SmallStackCall {
  std::string out;
  int result = 1;
};

void *call_on_small_stack(void *raw) {
  auto *call = static_cast<SmallStackCall *>(raw);
  TraceCapture trace;  // the deepest path: traced string form through the files
  call->result = exec_cmd_with_files_print("/bin/echo ran", nullptr, call->out.c_str(), nullptr,
                                           TraceCapture::record);
  return nullptr;
}

// Callers' threads may have small stacks (musl's default is 128 KiB, and
// devices set 16 to 64 KiB); the call, the child's stack in its frame
// included, fits in 64 KiB, or the smallest stack a thread may have.
TEST(BorrowedMemoryTest, CallFitsOnA64KiBThreadStack) {
  const TempDir dir;
  SmallStackCall call;
  call.out = dir.file("out");
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // AArch64's glibc allows no thread stack below 128 KiB.
  const auto smallest = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::max(std::size_t{64} * 1024, smallest)), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, call_on_small_stack, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(read_file(call.out), "ran\n");
}

std::atomic<int> timer_calls{0};
std::atomic<int> timer_failures{0};

void call_from_timer(sigval /*unused*/) {
  Argv argv{"/bin/true"};
  if (exec_cmd_argv_with_io_print(argv.get(), stdin, stdout, stderr, nullptr) != 0) {
    ++timer_failures;
  }
  ++timer_calls;
}

// musl runs a SIGEV_THREAD timer's callback on a thread that keeps its
// timer signal (32) blocked; a call that gave that thread back a mask
// without it would leave the signal's default action to end the process at
// the next expiry.
TEST(BorrowedMemoryTest, PeriodicThreadTimerMayCallTheLibrary) {
#ifdef KELMAR_TEST_THREAD_SANITIZER
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a forked process";
#endif
  constexpr int kTicks = 5;
  const int status = in_own_process([] {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = call_from_timer;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
      return 10;
    }
    const itimerspec every_20ms{{0, 20'000'000}, {0, 20'000'000}};
    timer_settime(timer, 0, &every_20ms, nullptr);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (timer_calls.load() < kTicks && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    timer_delete(timer);
    if (timer_calls.load() == 0) {
      return 11;  // the timer never fired
    }
    return timer_calls.load() >= kTicks && timer_failures.load() == 0 ? 0 : 12;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 11) {
    GTEST_SKIP() << "the timer's signal is never delivered here (qemu-user)";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
}

// A seccomp filter that refuses clone with CLONE_VM but without
// CLONE_THREAD, as some sandboxes do, with `error`; threads and forks pass.
bool refuse_shared_memory_children(int error) {
  const std::array<sock_filter, 7> program{{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xffff)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  }};
  sock_fprog fprog{static_cast<unsigned short>(program.size()),
                   const_cast<sock_filter *>(program.data())};  // NOLINT(*-const-cast)
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

int never_runs(void * /*unused*/) { return 0; }

class RefusingSandboxTest : public ::testing::TestWithParam<int> {};

TEST_P(RefusingSandboxTest, ProgramStillRuns) {
  const TempDir dir;
  const std::string out = dir.file("out");
  const int error = GetParam();
  const int status = in_own_process([&] {
    if (!refuse_shared_memory_children(error)) {
      return 20;
    }
    alignas(16) static unsigned char stack[1024];
    errno = 0;
    if (clone(never_runs, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr) != -1 ||
        errno != error) {
      return 21;  // the clone got through: it was run as a fork (valgrind)
    }
    Argv argv{"/bin/sh", "-c", "echo ran"};
    const int argv_result =
        exec_cmd_argv_with_files_print(argv.get(), nullptr, out.c_str(), nullptr, nullptr);
    const int cmd_result =
        exec_cmd_with_files_print("/bin/echo again", nullptr, out.c_str(), nullptr, nullptr);
    return argv_result == 0 && cmd_result == 0 ? 0 : 22;
  });
  if (WIFEXITED(status) && WEXITSTATUS(status) == 20) {
    GTEST_SKIP() << "no seccomp filter can be installed here (qemu-user)";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 21) {
    GTEST_SKIP() << "a child that shares memory is made as a fork here (valgrind), which the "
                    "filter lets through";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
  EXPECT_EQ(read_file(out), "ran\nagain\n");
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusingSandboxTest, ::testing::Values(EPERM, ENOSYS),
                         [](const auto &info) { return info.param == EPERM ? "EPERM" : "ENOSYS"; });

}  // namespace
}  // namespace kelmar_test
