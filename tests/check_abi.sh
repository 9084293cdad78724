#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Compares a build's libkelmar_utils.so with the ABI baseline in
# abi/libkelmar_utils.abi: the five functions, their parameters and results,
# and the types those reach, as abidw reads them from the debug information.
# The SONAME carries no version, so a program built against the baseline
# must run against every later build: any change abidiff reports fails,
# whether it flags it as a change (status bit 4: a parameter's or a result's
# type, a parameter added) or as one it knows breaks callers (bit 8: a
# function gone). Status bits 1 and 2 are abidiff's own failures.
# Skips, with status 77 and the reason, where there is nothing to compare:
# no abidw or abidiff (Debian's abigail-tools), an object built without
# debug information, or one for another architecture or C library than the
# baseline's (x86_64 and glibc: cross builds and musl skip).
# Usage: check_abi.sh SHARED_OBJECT [BASELINE]
#        check_abi.sh --dump SHARED_OBJECT OUTPUT  (as scripts/abi-baseline.sh does)
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "SKIP: $*"; exit 77; }

# The dump: the exported functions and the types the public header declares
# or reaches, without source locations, build paths or sequence numbers, so
# that it changes only when the interface does.
dump() {
  abidw --headers-dir "$src/include" --drop-private-types --exported-interfaces-only \
    --drop-undefined-syms --no-corpus-path --no-comp-dir-path --no-show-locs \
    --type-id-style hash --out-file "$2" "$1"
}
# target ABI-FILE: the architecture and the C library it was built for.
target() {
  sed -n "s/^<abi-corpus .*architecture='\([^']*\)'.*/\1/p" "$1"
  sed -n "s/^ *<dependency name='\(libc[.-][^']*\)'.*/\1/p" "$1"
}

for tool in abidw abidiff readelf; do
  command -v $tool >/dev/null || skip "$tool not found (abidw and abidiff: Debian's abigail-tools)"
done
if [ "${1:-}" = --dump ]; then
  [ $# = 3 ] || { echo "usage: check_abi.sh --dump SHARED_OBJECT OUTPUT"; exit 2; }
  readelf -S "$2" | grep -q '\.debug_info' || { echo "FAIL: $2 has no debug information"; exit 1; }
  dump "$2" "$3"
  exit
fi
so=${1:?usage: check_abi.sh SHARED_OBJECT [BASELINE]}
baseline=${2:-$src/abi/libkelmar_utils.abi}
[ -f "$baseline" ] || { echo "FAIL: no baseline $baseline (scripts/abi-baseline.sh writes it)"; exit 1; }
readelf -S "$so" | grep -q '\.debug_info' ||
  skip "$so has no debug information (a build type without -g): nothing to compare"

work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-abi-XXXXXX")
trap 'rm -rf "$work"' EXIT
dump "$so" "$work/build.abi" || { echo "FAIL: abidw could not read $so"; exit 1; }
want=$(target "$baseline" | tr '\n' ' ')
have=$(target "$work/build.abi" | tr '\n' ' ')
want=${want% } have=${have% }
[ "$want" = "$have" ] ||
  skip "the baseline is for $want, this build for $have: only the baseline's target is compared"

abidiff --suppressions "$src/abi/kelmar_utils.abignore" "$baseline" "$work/build.abi" \
  >"$work/diff" 2>&1
rc=$?
if [ $rc = 0 ]; then
  echo "abi: the five functions as in ${baseline##*/} ($want)"
  exit 0
fi
cat "$work/diff"
if [ $((rc & 3)) != 0 ]; then
  echo "FAIL: abidiff itself failed (status $rc)"
elif [ $((rc & 8)) != 0 ]; then
  echo "FAIL: an incompatible change to the interface against ${baseline##*/} (abidiff status $rc)"
else
  echo "FAIL: the interface changed against ${baseline##*/} (abidiff status $rc); callers built" \
    "against it may break. If the change is meant and compatible, see CONTRIBUTING.md"
fi
exit 1
