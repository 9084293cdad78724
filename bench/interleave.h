/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// Runs every method once per benchmark iteration, in a freshly shuffled order
// each round, and adds up each method's time: drift of the machine then falls
// on all methods alike, and no method always follows the same one (a method
// run right after a process spawn finds cold caches).
#ifndef KELMAR_BENCH_INTERLEAVE_H
#define KELMAR_BENCH_INTERLEAVE_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <numeric>
#include <random>

template <int Methods>
struct Interleaved {
  std::array<double, Methods> seconds{};
  int rounds = 0;
};

template <int Methods, typename RunMethod>
Interleaved<Methods> run_interleaved(benchmark::State &state, RunMethod run_method) {
  Interleaved<Methods> result;
  std::array<int, Methods> order{};
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 shuffle_seed(1);  // the same orders in every run
  for (auto _ : state) {
    std::shuffle(order.begin(), order.end(), shuffle_seed);
    for (const int method : order) {
      const auto start = std::chrono::steady_clock::now();
      run_method(method);
      result.seconds[method] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ++result.rounds;
  }
  return result;
}

#endif
