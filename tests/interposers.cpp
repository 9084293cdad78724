// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// Definitions that the dynamic linker finds ahead of the C library's, so the
// library under test calls these. Each forwards to the real function unless a
// test asked for a failure.
#include "interposers.h"

#include <dlfcn.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

#if !KELMAR_SANITIZE && defined(__GLIBC__)
extern "C" void *__libc_malloc(std::size_t size);  // glibc's own allocator
#endif

namespace kelmar_test {
namespace {

std::atomic<int> fork_error{0};
std::atomic<int> fork_count{0};
std::atomic<std::size_t> failing_malloc_size{0};
std::atomic<int> fopens_until_failure{0};
std::atomic<int> fclose_error{0};
std::atomic<bool> traced_children{false};
std::atomic<int> kill_before_request{-1};
thread_local int malloc_calls = 0;
thread_local std::vector<std::string> *stdio_events = nullptr;
thread_local std::map<FILE *, std::string> *open_paths = nullptr;

template <typename Fn>
Fn real(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using OpenFn = FILE *(*)(const char *, const char *);

// The real function is looked up once, so that the lookup's own allocations
// do not show in what a call is seen to allocate.
FILE *recorded_open(OpenFn real_open, const char *path, const char *mode) {
  FILE *file = nullptr;
  if (fopens_until_failure.load() > 0 && --fopens_until_failure == 0) {
    errno = EMFILE;
  } else {
    file = real_open(path, mode);
  }
  if (stdio_events != nullptr) {
    stdio_events->push_back(std::string("open ") + path + " " + mode +
                            (file != nullptr ? "" : " failed"));
    if (file != nullptr) {
      (*open_paths)[file] = path;
    }
  }
  return file;
}

}  // namespace

void fail_forks_with(int error) { fork_error = error; }
int forks_seen() { return fork_count.load(); }
void fail_mallocs_of_size(std::size_t size) { failing_malloc_size = size; }
void fail_fopen_number(int n) { fopens_until_failure = n; }
void fail_fcloses_with(int error) { fclose_error = error; }
void trace_children(bool on) { traced_children = on; }
void kill_tracee_before(int request) { kill_before_request = request; }
int mallocs_on_this_thread() { return malloc_calls; }

void record_stdio(std::vector<std::string> *events) {
  static thread_local std::map<FILE *, std::string> paths;
  paths.clear();
  open_paths = &paths;
  stdio_events = events;
}

void record_event(const std::string &event) {
  if (stdio_events != nullptr) {
    stdio_events->push_back(event);
  }
}

}  // namespace kelmar_test

using kelmar_test::fork_count;
using kelmar_test::fork_error;

extern "C" pid_t fork() {
  fork_count.fetch_add(1);
  if (const int e = fork_error.load(); e != 0) {
    errno = e;
    return -1;
  }
  static const auto real_fork = kelmar_test::real<pid_t (*)()>("fork");
  const pid_t pid = real_fork();
  if (pid == 0 && kelmar_test::traced_children.load()) {
    syscall(SYS_ptrace, PTRACE_TRACEME, 0, nullptr, nullptr);  // the caller becomes its tracer
  }
  return pid;
}

// The library makes its child with clone() where the child can borrow its
// memory (and with fork() elsewhere): both count as one process creation,
// and both fail as asked.
namespace kelmar_test {
namespace {

using ChildFn = int (*)(void *);

// What the child runs once it has made itself traced. Set by the parent just
// before the clone and only read by the child, which sees it whether it shares
// the parent's memory or has a copy of it. The trace tests make one call at
// a time.
struct TracedStart {
  ChildFn fn;
  void *arg;
};
TracedStart traced_start{};

// The child's first step when the test traces children: the caller becomes
// its tracer (PTRACE_TRACEME), as a child that asks for it on its own would.
// Only a system call, and no sanitizer's hooks: this runs on the caller's
// memory.
__attribute__((no_sanitize("address", "thread", "undefined"))) int start_traced(void * /*unused*/) {
  syscall(SYS_ptrace, PTRACE_TRACEME, 0, nullptr, nullptr);
  return traced_start.fn(traced_start.arg);
}

}  // namespace
}  // namespace kelmar_test

extern "C" int clone(kelmar_test::ChildFn fn, void *stack, int flags, void *arg, ...) {
  fork_count.fetch_add(1);
  if (const int e = fork_error.load(); e != 0) {
    errno = e;
    return -1;
  }
  if (kelmar_test::traced_children.load()) {
    kelmar_test::traced_start = {fn, arg};
    fn = kelmar_test::start_traced;
  }
  // The library passes no parent or child TID and no TLS.
  static const auto real_clone =
      kelmar_test::real<int (*)(kelmar_test::ChildFn, void *, int, void *, ...)>("clone");
  return real_clone(fn, stack, flags, arg);
}

// A sanitizer brings an allocator of its own, which a malloc defined here
// would bypass; there the allocation failure cannot be injected.
#if !KELMAR_SANITIZE
extern "C" void *malloc(std::size_t size) {
  ++kelmar_test::malloc_calls;
  if (size != 0 && size == kelmar_test::failing_malloc_size.load(std::memory_order_relaxed)) {
    errno = ENOMEM;
    return nullptr;
  }
#if defined(__GLIBC__)
  return __libc_malloc(size);  // glibc's dlsym may allocate: no lookup here
#else
  // musl: no exported __libc_malloc, and a dlsym that does not allocate.
  static const auto real_malloc = kelmar_test::real<void *(*)(std::size_t)>("malloc");
  return real_malloc(size);
#endif
}
#endif

// Valgrind, too, puts its own malloc in place of any; so ask whether a
// failure can be injected at all.
bool kelmar_test::malloc_interposed() {
  constexpr std::size_t kProbeSize = 0x7e57;
  fail_mallocs_of_size(kProbeSize);
  void *(*volatile allocate)(std::size_t) = std::malloc;
  void *probe = allocate(kProbeSize);
  fail_mallocs_of_size(0);
  std::free(probe);
  return probe == nullptr;
}

// Named by their symbols: with -D_FILE_OFFSET_BITS=64 the header renames
// fopen to fopen64, and the two definitions would then clash.
extern "C" FILE *interposed_fopen(const char *path, const char *mode) __asm__("fopen");
extern "C" FILE *interposed_fopen64(const char *path, const char *mode) __asm__("fopen64");

extern "C" FILE *interposed_fopen(const char *path, const char *mode) {
  static const auto real_fopen = kelmar_test::real<kelmar_test::OpenFn>("fopen");
  return kelmar_test::recorded_open(real_fopen, path, mode);
}

extern "C" FILE *interposed_fopen64(const char *path, const char *mode) {
  static const auto real_fopen64 = kelmar_test::real<kelmar_test::OpenFn>("fopen64");
  return kelmar_test::recorded_open(real_fopen64, path, mode);
}

extern "C" int fclose(FILE *file) {
  using kelmar_test::open_paths;
  using kelmar_test::stdio_events;
  if (stdio_events != nullptr && open_paths->count(file) != 0) {
    stdio_events->push_back("close " + (*open_paths)[file]);
    open_paths->erase(file);
  }
  static const auto real_fclose = kelmar_test::real<int (*)(FILE *)>("fclose");
  const int closed = real_fclose(file);  // the stream is gone either way
  if (const int e = kelmar_test::fclose_error.load(); e != 0) {
    errno = e;
    return EOF;
  }
  return closed;
}

// The tracer's requests. Killing the tracee just before one of them stands
// for a child killed between the wait that saw it stop and the request, which
// then finds it gone. The child's own PTRACE_TRACEME comes through here too,
// so only system calls are made. Named by its symbol, as fopen is, so that
// the request can be an int: va_start on the header's enum is undefined.
extern "C" long interposed_ptrace(int request, ...) __asm__("ptrace");

extern "C" long interposed_ptrace(int request, ...) {
  va_list args;
  va_start(args, request);
  const pid_t pid = va_arg(args, pid_t);
  void *const addr = va_arg(args, void *);
  void *const data = va_arg(args, void *);
  va_end(args);
  if (request == kelmar_test::kill_before_request.load()) {
    kill(pid, SIGKILL);
  }
  return syscall(SYS_ptrace, request, pid, addr, data);
}
