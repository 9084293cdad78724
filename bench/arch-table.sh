#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The architectures' table of docs/performance.md: the caller-size benchmark
# on every real kernel this machine has, one after the other, so that no two
# of them share the cores:
#   x86-64  natively (the bench preset's build);
#   i386    natively too: the i686 preset's Release build, run by the cross
#           toolchain's own loader and C library on this x86-64 kernel (not
#           qemu-i386, which would run the child as a plain fork);
#   armhf, arm64  in their emulated machines (bench/vm-bench.sh), where only
#           the ratios mean anything.
# Each run's whole output goes to build/arch-table/ARCH.md, its figures to
# ARCH.tsv; the rows of the four tables, stacked, to build/arch-table/table.md.
# Usage: bench/arch-table.sh [x86-64] [i386] [armhf] [arm64]  (default: all)
# Environment: KELMAR_BENCH_ARGS (caller_size_bench's arguments; default
# --sizes=0,64,256 --threads=0,4 --runs=7 --rounds=100). The emulated
# machines leave the old fork child out (see vm-bench.sh).
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- x86-64 i386 armhf arm64
args=${KELMAR_BENCH_ARGS:---sizes=0,64,256 --threads=0,4 --runs=7 --rounds=100}
out=$PWD/build/arch-table
mkdir -p "$out"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

# build PRESET DIR: a Release build of the benchmark alone.
build() {
  mkdir -p "$2"
  cmake --preset "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKELMAR_BUILD_BENCH=ON \
    -DKELMAR_BUILD_TESTS=OFF -DKELMAR_BUILD_EXAMPLES=OFF -DKELMAR_BUILD_TOOLS=OFF \
    >"$2/configure.log" 2>&1 || { cat "$2/configure.log"; exit 1; }
  cmake --build "$2" -j"$jobs" --target caller_size_bench >"$2/build.log" 2>&1 ||
    { tail -n 40 "$2/build.log"; exit 1; }
}

for arch in "$@"; do
  echo "arch-table: $arch, load $(cut -d ' ' -f 1-3 /proc/loadavg)"
  case $arch in
    x86-64)
      build bench build/bench
      # shellcheck disable=SC2086
      build/bench/bench/caller_size_bench $args --out="$out/$arch.tsv" >"$out/$arch.md" ;;
    i386)
      build i686 build/bench-i686
      runtime=/usr/i686-linux-gnu/lib
      # shellcheck disable=SC2086
      "$runtime/ld-linux.so.2" --library-path "$runtime:$PWD/build/bench-i686" \
        build/bench-i686/bench/caller_size_bench $args --out="$out/$arch.tsv" >"$out/$arch.md" ;;
    armhf | arm64)
      # shellcheck disable=SC2086
      bench/vm-bench.sh "$arch" $args --contenders=posix_spawn,vfork >/dev/null
      cp "build/vm-$arch/bench.md" "$out/$arch.md" ;;
    *) echo "arch-table: unknown architecture '$arch' (x86-64, i386, armhf or arm64)" >&2
       exit 2 ;;
  esac
done

# The rows of each table under one header.
rows() { awk '/^\| architecture /{on=1} on && /^\|/{print; next} on{exit}' "$out/$1.md"; }
table=$out/table.md
first=yes
for arch in "$@"; do
  if [ "$first" = yes ]; then
    rows "$arch" >"$table"
    first=no
  else
    rows "$arch" | sed 1,2d >>"$table"
  fi
done
cat "$table"
