#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Writes abi/libkelmar_utils.abi, the baseline the abi_baseline test
# compares every build with: abidw's dump of a Debug build of the library
# alone, natively (x86_64, glibc) with GCC, without flags from the
# environment. Only for a change to the interface that is meant and
# reviewed (CONTRIBUTING.md says when); commit the new dump with it.
# Needs cmake, ninja, gcc, g++ and Debian's abigail-tools.
# Usage: scripts/abi-baseline.sh [BUILD_DIR]   (build/abi-baseline)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/abi-baseline}
env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS cmake --fresh -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DKELMAR_BUILD_TESTS=OFF -DKELMAR_BUILD_TOOLS=OFF -DKELMAR_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target kelmar_utils >/dev/null
sh tests/check_abi.sh --dump "$build/libkelmar_utils.so" abi/libkelmar_utils.abi
echo "abi/libkelmar_utils.abi written from $build/libkelmar_utils.so"
git diff --stat -- abi/libkelmar_utils.abi
