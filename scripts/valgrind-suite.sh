#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Runs every test executable of a build under memcheck: leaks, invalid
# accesses and descriptors left open.
# Usage: scripts/valgrind-suite.sh [BUILD_DIR]
set -eu
build=${1:-build/default}
cd "$build/tests"
# Two things valgrind does differently, so three tests cannot hold there: a
# child whose execve fails flushes the stdio buffers it inherited (valgrind's
# own exit path), and RLIMIT_NOFILE is emulated, so a lowered limit does not
# bite where the test sets it.
skip='-LauncherTest.UnflushedCallerOutputLandsAfterTheChildsOnlyOnce'
skip="$skip:Opens/OpenFaultTest.*/OutputAtDescriptorLimit:Opens/OpenFaultTest.*/ErrorAtDescriptorLimit"
status=0
for test in kelmar_tests kelmar_internal_tests kelmar_fault_tests; do
  log=valgrind-$test.log
  if valgrind -q --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --track-fds=yes --error-exitcode=1 --log-file="$log" ./"$test" --gtest_filter="$skip" >"$test.out" 2>&1; then
    # A program that ran no test (a filter that excludes them all) has not passed.
    passed=$(grep -c '^\[       OK \]' "$test.out" || [ $? = 1 ])
    if [ "$passed" -gt 0 ]; then
      echo "memcheck $test: clean, $passed tests passed"
      continue
    fi
    echo "memcheck $test: FAILED: no test ran"
  else
    echo "memcheck $test: FAILED"
    cat "$log"
  fi
  tail -n 30 "$test.out"
  status=1
done
exit $status
