#!/bin/sh
# Format check, clang-tidy and cppcheck over the project's own code.
# Usage: scripts/lint.sh [BUILD_DIR]   (a configured build with compile_commands.json)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/default}
sources=$(git ls-files --cached --others --exclude-standard '*.c' '*.cpp' '*.h')

clang-format --dry-run --Werror $sources

# The fuzzer and the benchmarks are built by presets of their own, so the
# default build has no compile commands for them.
git ls-files --cached --others --exclude-standard 'src/*.cpp' 'tests/*.cpp' 'examples/*.c' 'tools/*.c' 'bench/*.cpp' \
  ':!tests/fuzz/*' ':!bench/*' |
  xargs -r -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>&1 |
  grep -v 'warnings generated' > "$build/clang-tidy.log" || true
if grep -q 'error:\|warning:' "$build/clang-tidy.log"; then
  cat "$build/clang-tidy.log"
  exit 1
fi

# Case names reach GoogleTest only through the name generators.
cppcheck --enable=all --std=c++20 --library=googletest --inline-suppr --error-exitcode=1 --quiet \
  --suppress=missingIncludeSystem --suppress=unusedFunction --suppress=unmatchedSuppression \
  --suppress='unusedStructMember:tests/*' \
  -Iinclude -Isrc/exec -Isrc/common -Itests src include tests examples tools
echo "lint: clean"
