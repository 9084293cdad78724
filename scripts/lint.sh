#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Licence lines, format check, clang-tidy and cppcheck over the project's
# own code.
# Usage: scripts/lint.sh [BUILD_DIR]   (a configured build with compile_commands.json)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
# Every file says who holds its copyright and under which licence: in its
# own SPDX lines, or in a FILE.license beside it when it cannot carry a
# comment (JSON, images, fuzz inputs). Debian 12's reuse reads no REUSE.toml.
command -v reuse >/dev/null || { echo "lint: reuse not found"; exit 1; }
if ! reuse_log=$(reuse lint 2>&1); then
  printf '%s\n' "$reuse_log"
  echo "lint: reuse lint failed: a file lacks its SPDX lines or its .license file"
  exit 1
fi

sources=$(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')

clang-format --dry-run --Werror $sources

# The fuzzer and the benchmarks are built by presets of their own, so the
# default build has no compile commands for them.
# The verdict is clang-tidy's own status, through xargs (non-zero when any run
# found something, crashed or could not be started), and then the log: a
# missing tool, a missing compilation database or no file at all is a failure,
# never a clean result.
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json"; exit 1; }
command -v clang-tidy >/dev/null || { echo "lint: clang-tidy not found"; exit 1; }
tidy_sources=$(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'tests/*.cpp' \
  'examples/*.c' 'tools/*.c' ':!tests/fuzz/*')
[ -n "$tidy_sources" ] || { echo "lint: no sources for clang-tidy"; exit 1; }
tidy_status=0
printf '%s\n' "$tidy_sources" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
  >"$build/clang-tidy.raw" 2>&1 || tidy_status=$?
grep -v 'warnings generated' "$build/clang-tidy.raw" >"$build/clang-tidy.log" || [ $? = 1 ]
if [ "$tidy_status" != 0 ] || grep -q 'error:\|warning:' "$build/clang-tidy.log"; then
  cat "$build/clang-tidy.log"
  echo "lint: clang-tidy failed (xargs status $tidy_status)"
  exit 1
fi

# Case names reach GoogleTest only through the name generators.
# Every architecture's file in src/exec/arch/ is one more configuration of
# the child's code: all of them are checked.
cppcheck --enable=all --std=c++20 --library=googletest --inline-suppr --error-exitcode=1 --quiet \
  --max-configs=24 \
  --suppress=missingIncludeSystem --suppress=unusedFunction --suppress=unmatchedSuppression \
  --suppress='unusedStructMember:tests/*' \
  -Iinclude -Isrc/exec -Isrc/common -Itests src include tests examples tools
echo "lint: clean"
