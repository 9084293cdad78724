// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// What starting /bin/true with three redirected streams costs as the caller
// grows: the library, glibc's posix_spawn with the same three dup2 actions,
// vfork + execve, and the library's old fork-based child
// (fork_launcher.cpp), from callers that have written 0 to 1024 MiB of
// private memory, with and without busy threads beside the calling thread.
// Then the caller's cost of writing each of its pages once, right after a
// call: after fork each of them takes a copy-on-write fault.
//
// Every round runs each contender once, in a freshly shuffled order, so
// that drift of the machine falls on all of them alike. CPU time is the
// calling thread's (its own CPU-time clock: RUSAGE_SELF would add the busy
// threads, and RUSAGE_THREAD lags, see thread_cpu) plus the child's (the
// RUSAGE_CHILDREN delta across the wait), since the machines this runs on
// are shared; wall time is reported beside it. Last comes the table that
// compares architectures: per configuration, the library's CPU time over
// posix_spawn's and over vfork's, each ratio taken within a run; its rows
// name the architecture the program was built for, so that the rows of
// several machines make one table.
//
// Usage: caller_size_bench [--sizes=0,64,256,1024] [--threads=0,16]
//                          [--runs=3] [--rounds=N] [--out=FILE.tsv]
//                          [--contenders=library,posix_spawn,vfork,fork_child]
// --rounds sets the rounds of every configuration; by default they shrink
// with the caller's size (100 at 0 MiB, 12 at 256 MiB and 1 GiB), which
// keeps a run of the whole grid to about 40 s on a loaded 15-core machine,
// half of it in the heavy corner, 1 GiB with 16 busy threads.
// --contenders leaves the others out (the library always runs): in an
// emulated machine of 512 MiB the old fork child's copy-on-write faults
// after a call from a 256 MiB caller would need 256 MiB more, and every
// call of it there costs as much as a hundred of the others.
// The architectures' table: --sizes=0,64,256 --threads=0,4.
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fork_launcher.h"
#include "kelmar_utils.h"

namespace {

enum Contender : int { kLibrary, kPosixSpawn, kVfork, kForkChild, kContenders };
constexpr std::array<const char *, kContenders> kNames{"library", "posix_spawn", "vfork",
                                                       "fork_child"};
using Enabled = std::array<bool, kContenders>;

// What this program was built for: an i386 build run on an x86-64 kernel
// reports x86_64 in uname, and its figures are the i386 code's.
constexpr const char *kArchitecture =
#if defined(__x86_64__) && defined(__ILP32__)
    "x32";
#elif defined(__x86_64__)
    "x86-64";
#elif defined(__i386__)
    "i386";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__arm__) && defined(__ARM_PCS_VFP) && defined(__thumb2__)
    "armhf (Thumb-2)";
#elif defined(__arm__) && defined(__ARM_PCS_VFP)
    "armhf (ARM)";
#elif defined(__arm__)
    "armel";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "ppc64le";
#elif defined(__powerpc__)
    "powerpc";
#elif defined(__s390x__)
    "s390x";
#elif defined(__mips__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "mipsel";
#elif defined(__mips__)
    "mips";
#else
    "other";
#endif

char true_path[] = "/bin/true";
char *true_argv[] = {true_path, nullptr};

// Three streams on /dev/null, none of them a standard one, so that every
// contender makes three dup2 calls.
struct Devnulls {
  Devnulls() = default;
  Devnulls(const Devnulls &) = delete;
  Devnulls &operator=(const Devnulls &) = delete;
  Devnulls(Devnulls &&) = delete;
  Devnulls &operator=(Devnulls &&) = delete;
  ~Devnulls() {
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
  }

  FILE *in = std::fopen("/dev/null", "r");
  FILE *out = std::fopen("/dev/null", "w");
  FILE *err = std::fopen("/dev/null", "w");
  std::array<int, 3> fds{fileno(in), fileno(out), fileno(err)};
};

bool exited_cleanly(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int posix_spawn_three(const std::array<int, 3> &fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int slot = 0; slot < 3; ++slot) {
    posix_spawn_file_actions_adddup2(&actions, fds[static_cast<std::size_t>(slot)], slot);
  }
  pid_t pid = 0;
  const int error = posix_spawn(&pid, true_path, &actions, nullptr, true_argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 && exited_cleanly(pid) ? 0 : -1;
}

// As callers write it: no signal work. Out of line, so that nothing of the
// caller's frame is live across vfork.
[[gnu::noinline]] int vfork_three(const std::array<int, 3> &fds) {
  const pid_t pid = vfork();  // NOLINT: measured as callers use it
  if (pid == 0) {
    dup2(fds[0], 0);
    dup2(fds[1], 1);
    dup2(fds[2], 2);
    execve(true_path, true_argv, environ);
    _exit(127);
  }
  return pid > 0 && exited_cleanly(pid) ? 0 : -1;
}

int start(Contender contender, const Devnulls &streams) {
  switch (contender) {
    case kLibrary:
      return exec_cmd_argv_with_io_print(true_argv, streams.in, streams.out, streams.err, nullptr);
    case kPosixSpawn:
      return posix_spawn_three(streams.fds);
    case kVfork:
      return vfork_three(streams.fds);
    case kForkChild:
      return kelmar_bench::fork_launch(true_argv, streams.fds);
    case kContenders:
      break;
  }
  return -1;
}

double seconds(const timeval &t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// User plus system time of the children waited for so far, in seconds: a
// child's account is closed and added when it is reaped.
double children_cpu() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The calling thread's user plus system time, in seconds: what
// getrusage(RUSAGE_THREAD) adds up, but brought up to date when read.
// getrusage reports the thread's runtime as of the scheduler's last update
// (its last tick or sleep), so a reading taken while it runs lags by up to a
// tick, and a pass that never sleeps (the writes) would read as 0 or as a
// whole tick.
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One measurement, in seconds.
struct Cost {
  double cpu = 0;  // the two below together
  double caller_cpu = 0;
  double child_cpu = 0;
  double wall = 0;
};

double pick_field(const Cost &cost, std::size_t field) {
  const std::array<double, 4> fields{cost.cpu, cost.caller_cpu, cost.child_cpu, cost.wall};
  return fields[field];
}

template <typename Work>
Cost measure(Work work) {
  const double thread0 = thread_cpu();
  const double children0 = children_cpu();
  const auto wall0 = std::chrono::steady_clock::now();
  work();
  const auto wall1 = std::chrono::steady_clock::now();
  Cost cost;
  cost.caller_cpu = thread_cpu() - thread0;
  cost.child_cpu = children_cpu() - children0;
  cost.cpu = cost.caller_cpu + cost.child_cpu;
  cost.wall = std::chrono::duration<double>(wall1 - wall0).count();
  return cost;
}

// The caller's memory: anonymous, private, each page written once, and in
// small pages (MADV_NOHUGEPAGE), as a heap of many allocations is, so that
// fork has one page-table entry per page to copy and write-protect whatever
// the machine's transparent huge page setting.
class TouchedMemory {
 public:
  explicit TouchedMemory(std::size_t bytes) : size_(bytes) {
    if (size_ == 0) {
      return;
    }
    void *const p =
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    base_ = static_cast<char *>(p);
    madvise(base_, size_, MADV_NOHUGEPAGE);
    write_every_page(1);
  }
  TouchedMemory(const TouchedMemory &) = delete;
  TouchedMemory &operator=(const TouchedMemory &) = delete;
  TouchedMemory(TouchedMemory &&) = delete;
  TouchedMemory &operator=(TouchedMemory &&) = delete;
  ~TouchedMemory() {
    if (base_ != nullptr) {
      munmap(base_, size_);
    }
  }

  // One byte in each page: the caller's first write to a page after fork
  // is what takes the copy-on-write fault.
  void write_every_page(char value) {
    volatile char *const bytes = base_;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < size_; i += page) {
      bytes[i] = value;
    }
  }

 private:
  std::size_t size_;
  char *base_ = nullptr;
};

// Threads that compute and write a counter of their own until told to stop,
// as a busy service's workers do: they compete for the CPU, and after fork
// their next write takes a copy-on-write fault too.
class BusyThreads {
 public:
  explicit BusyThreads(int count) : counters_(static_cast<std::size_t>(count)) {
    for (auto &counter : counters_) {
      threads_.emplace_back([this, &counter] { spin(counter); });
    }
  }
  BusyThreads(const BusyThreads &) = delete;
  BusyThreads &operator=(const BusyThreads &) = delete;
  BusyThreads(BusyThreads &&) = delete;
  BusyThreads &operator=(BusyThreads &&) = delete;
  ~BusyThreads() {
    stop_.store(true, std::memory_order_relaxed);
    for (auto &thread : threads_) {
      thread.join();
    }
  }

 private:
  struct alignas(64) Counter {
    std::atomic<std::uint64_t> value{0};
  };

  void spin(Counter &counter) const {
    std::uint64_t x = 1;
    while (!stop_.load(std::memory_order_relaxed)) {
      for (int i = 0; i < 1000; ++i) {
        x = x * 6364136223846793005U + 1442695040888963407U;
      }
      counter.value.store(x, std::memory_order_relaxed);
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<Counter> counters_;
  std::vector<std::thread> threads_;
};

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 != 0 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Options {
  std::vector<int> sizes_mib{0, 64, 256, 1024};
  std::vector<int> threads{0, 16};
  int runs = 3;
  int rounds = 0;  // 0: by size
  std::string out;
  Enabled contenders{true, true, true, true};
};

std::vector<int> parse_list(const char *text) {
  std::vector<int> values;
  const char *p = text;
  while (*p != '\0') {
    char *end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p || value < 0) {
      std::fprintf(stderr, "not a list of counts: %s\n", text);
      std::exit(2);
    }
    values.push_back(static_cast<int>(value));
    p = *end == ',' ? end + 1 : end;
  }
  return values;
}

int parse_count(const char *text) {
  const std::vector<int> values = parse_list(text);
  if (values.size() != 1) {
    std::fprintf(stderr, "not a count: %s\n", text);
    std::exit(2);
  }
  return values[0];
}

// "library,posix_spawn,vfork": the library runs whatever the list says,
// since every ratio is the library's.
Enabled parse_contenders(const char *text) {
  Enabled enabled{};
  enabled[kLibrary] = true;
  const std::string list = text;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    const std::size_t comma = std::min(list.find(',', begin), list.size());
    const std::string name = list.substr(begin, comma - begin);
    const auto found = std::find_if(kNames.begin(), kNames.end(),
                                    [&](const char *known) { return name == known; });
    if (found == kNames.end()) {
      std::fprintf(stderr, "not a contender: %s (library, posix_spawn, vfork, fork_child)\n",
                   name.c_str());
      std::exit(2);
    }
    enabled[static_cast<std::size_t>(found - kNames.begin())] = true;
    begin = comma + 1;
  }
  return enabled;
}

Options parse_options(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char *name) -> const char * {
      const std::size_t n = std::strlen(name);
      return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
    };
    if (const char *v = value("--sizes=")) {
      options.sizes_mib = parse_list(v);
    } else if (const char *v = value("--threads=")) {
      options.threads = parse_list(v);
    } else if (const char *v = value("--runs=")) {
      options.runs = std::max(1, parse_count(v));
    } else if (const char *v = value("--rounds=")) {
      options.rounds = std::max(1, parse_count(v));
    } else if (const char *v = value("--out=")) {
      options.out = v;
    } else if (const char *v = value("--contenders=")) {
      options.contenders = parse_contenders(v);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--sizes=0,64,256,1024] [--threads=0,16] [--runs=3] "
                   "[--rounds=N] [--out=FILE.tsv] "
                   "[--contenders=library,posix_spawn,vfork,fork_child]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  return options;
}

// 100 rounds for a small caller, 33 at 64 MiB, 12 from 256 MiB on: at 1 GiB
// a round of the fork-based child and its writes alone costs about a third
// of a second, and more than a second of wall time with busy threads.
int default_rounds(int size_mib) { return std::max(12, 3200 / (32 + size_mib)); }

// The medians over the rounds of one run of one configuration.
struct RunResult {
  int size_mib = 0;
  int threads = 0;
  int rounds = 0;
  std::array<Cost, kContenders> call{};
  std::array<Cost, kContenders> writes{};
};

RunResult run_configuration(int size_mib, int thread_count, int rounds, const Enabled &enabled) {
  TouchedMemory pages(static_cast<std::size_t>(size_mib) << 20);
  const Devnulls streams;
  const BusyThreads busy(thread_count);
  // Per contender, per round: CPU, the caller's share, the child's, wall.
  std::array<std::array<std::vector<double>, 4>, kContenders> call{};
  std::array<std::array<std::vector<double>, 4>, kContenders> writes{};
  std::array<int, kContenders> order{};
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 shuffle_seed(1);  // the same orders in every run
  int failures = 0;
  // The first round only warms up: /bin/true's pages, the C library's paths.
  for (int round = -1; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle_seed);
    for (const int c : order) {
      if (!enabled[static_cast<std::size_t>(c)]) {
        continue;
      }
      int result = 0;
      const Cost one = measure([&] { result = start(static_cast<Contender>(c), streams); });
      failures += result != 0 ? 1 : 0;
      // Every call then starts from a caller whose pages are all written
      // and writable again.
      const Cost written = measure([&] { pages.write_every_page(static_cast<char>(round)); });
      if (round < 0) {
        continue;
      }
      const auto k = static_cast<std::size_t>(c);
      for (std::size_t field = 0; field < 4; ++field) {
        call[k][field].push_back(pick_field(one, field));
        writes[k][field].push_back(pick_field(written, field));
      }
    }
  }
  if (failures != 0) {
    std::fprintf(stderr, "%d calls failed at %d MiB, %d threads\n", failures, size_mib,
                 thread_count);
    std::exit(1);
  }
  RunResult result;
  result.size_mib = size_mib;
  result.threads = thread_count;
  result.rounds = rounds;
  for (std::size_t k = 0; k < kContenders; ++k) {
    // cpu is the median of the sums, not the sum of the two medians.
    result.call[k] = {median(call[k][0]), median(call[k][1]), median(call[k][2]),
                      median(call[k][3])};
    result.writes[k] = {median(writes[k][0]), median(writes[k][1]), median(writes[k][2]),
                        median(writes[k][3])};
  }
  return result;
}

// "369 µs" or "22.4 ms", the range in the same unit.
std::string format_range(double mid, double low, double high) {
  const bool ms = mid >= 10e-3;
  const double scale = ms ? 1e3 : 1e6;
  const char *const unit = ms ? "ms" : "µs";
  const int digits = ms ? 1 : 0;
  std::array<char, 96> text{};
  std::snprintf(text.data(), text.size(), "%.*f %s [%.*f–%.*f]", digits, mid * scale, unit, digits,
                low * scale, digits, high * scale);
  return text.data();
}

std::string format_ratio(double mid, double low, double high) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "**%.2f** [%.2f–%.2f]", mid, low, high);
  return text.data();
}

struct Spread {
  double mid, low, high;
};

Spread spread(const std::vector<double> &v) {
  return {median(v), *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())};
}

using Pick = double (*)(const RunResult &, std::size_t);

// One Markdown table: per configuration, each contender's median over the
// runs [lowest–highest run], and the library's ratio to posix_spawn.
void print_table(const char *title, const std::vector<RunResult> &results, int runs,
                 const Enabled &enabled, Pick pick, bool skip_empty_callers) {
  std::printf(
      "\n%s\n\n| caller | threads | library | posix_spawn | vfork | old fork child | "
      "library / posix_spawn |\n|---|---|---|---|---|---|---|\n",
      title);
  const std::size_t configurations = results.size() / static_cast<std::size_t>(runs);
  for (std::size_t i = 0; i < configurations; ++i) {
    const RunResult &first = results[i];
    if (skip_empty_callers && first.size_mib == 0) {
      continue;
    }
    std::printf("| %d MiB | %d |", first.size_mib, first.threads);
    std::vector<double> ratio;
    for (std::size_t k = 0; k < kContenders; ++k) {
      if (!enabled[k]) {
        std::printf(" – |");
        continue;
      }
      std::vector<double> v;
      for (std::size_t r = i; r < results.size(); r += configurations) {
        v.push_back(pick(results[r], k));
      }
      const Spread s = spread(v);
      std::printf(" %s |", format_range(s.mid, s.low, s.high).c_str());
    }
    if (!enabled[kPosixSpawn]) {
      std::printf(" – |\n");
      continue;
    }
    for (std::size_t r = i; r < results.size(); r += configurations) {
      ratio.push_back(pick(results[r], kLibrary) / pick(results[r], kPosixSpawn));
    }
    const Spread s = spread(ratio);
    std::printf(" %s |\n", format_ratio(s.mid, s.low, s.high).c_str());
  }
}

// The library's CPU time per call over another contender's in each run of
// configuration i: median [lowest–highest run], or "–" when it did not run.
std::string cpu_ratio(const std::vector<RunResult> &results, std::size_t i,
                      std::size_t configurations, const Enabled &enabled, Contender other) {
  if (!enabled[other]) {
    return "–";
  }
  std::vector<double> ratio;
  for (std::size_t r = i; r < results.size(); r += configurations) {
    ratio.push_back(results[r].call[kLibrary].cpu / results[r].call[other].cpu);
  }
  const Spread s = spread(ratio);
  return format_ratio(s.mid, s.low, s.high);
}

// The table that compares architectures: one row per configuration, named
// by the architecture, so that the rows of several machines stack.
void print_architecture_table(const std::vector<RunResult> &results, int runs,
                              const Enabled &enabled) {
  std::printf(
      "\nThe library's CPU time per call over posix_spawn's and over vfork's, each taken "
      "within a run:\n\n| architecture | caller | busy threads | library / posix_spawn | "
      "library / vfork |\n|---|---|---|---|---|\n");
  const std::size_t configurations = results.size() / static_cast<std::size_t>(runs);
  for (std::size_t i = 0; i < configurations; ++i) {
    std::printf("| %s | %d MiB | %d | %s | %s |\n", kArchitecture, results[i].size_mib,
                results[i].threads,
                cpu_ratio(results, i, configurations, enabled, kPosixSpawn).c_str(),
                cpu_ratio(results, i, configurations, enabled, kVfork).c_str());
  }
}

void write_tsv(const std::string &path, const std::vector<RunResult> &results, int runs,
               const Enabled &enabled) {
  FILE *const out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fprintf(out,
               "run\tsize_mib\tthreads\tcontender\trounds\tcall_cpu_us\tcall_caller_cpu_us\t"
               "call_child_cpu_us\tcall_wall_us\twrite_cpu_us\twrite_wall_us\tarchitecture\n");
  const std::size_t configurations = results.size() / static_cast<std::size_t>(runs);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RunResult &r = results[i];
    for (std::size_t k = 0; k < kContenders; ++k) {
      if (!enabled[k]) {
        continue;
      }
      const Cost &c = r.call[k];
      std::fprintf(out, "%zu\t%d\t%d\t%s\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%s\n",
                   i / configurations, r.size_mib, r.threads, kNames[k], r.rounds, 1e6 * c.cpu,
                   1e6 * c.caller_cpu, 1e6 * c.child_cpu, 1e6 * c.wall, 1e6 * r.writes[k].cpu,
                   1e6 * r.writes[k].wall, kArchitecture);
    }
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char **argv) {
  const Options options = parse_options(argc, argv);
  std::vector<RunResult> results;
  const auto start = std::chrono::steady_clock::now();
  // Runs outermost, so that each run meets the machine at another moment.
  for (int run = 0; run < options.runs; ++run) {
    for (const int size : options.sizes_mib) {
      for (const int threads : options.threads) {
        const int rounds = options.rounds > 0 ? options.rounds : default_rounds(size);
        const auto begun = std::chrono::steady_clock::now();
        results.push_back(run_configuration(size, threads, rounds, options.contenders));
        const RunResult &r = results.back();
        std::fprintf(
            stderr,
            "run %d, %4d MiB, %2d threads, %3d rounds, %4.1f s: library %.0f µs, "
            "posix_spawn %.0f µs, vfork %.0f µs, old fork child %.0f µs (CPU)\n",
            run, size, threads, rounds,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count(),
            1e6 * r.call[kLibrary].cpu, 1e6 * r.call[kPosixSpawn].cpu, 1e6 * r.call[kVfork].cpu,
            1e6 * r.call[kForkChild].cpu);
      }
    }
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%s; %d runs in %.0f s; each figure is the median over the runs of each run's median "
      "over its rounds, [lowest–highest run].\n",
      kArchitecture, options.runs, elapsed);
  print_table(
      "CPU time per call (the calling thread's, CLOCK_THREAD_CPUTIME_ID, plus the "
      "child's, RUSAGE_CHILDREN):",
      results, options.runs, options.contenders,
      [](const RunResult &r, std::size_t k) { return r.call[k].cpu; }, false);
  print_table(
      "Wall time per call:", results, options.runs, options.contenders,
      [](const RunResult &r, std::size_t k) { return r.call[k].wall; }, false);
  print_table(
      "CPU time of writing every page of the caller once, right after one call (the "
      "calling thread's):",
      results, options.runs, options.contenders,
      [](const RunResult &r, std::size_t k) { return r.writes[k].cpu; }, true);
  print_table(
      "Wall time of those writes:", results, options.runs, options.contenders,
      [](const RunResult &r, std::size_t k) { return r.writes[k].wall; }, true);
  print_architecture_table(results, options.runs, options.contenders);
  if (!options.out.empty()) {
    write_tsv(options.out, results, options.runs, options.contenders);
  }
  return 0;
}
