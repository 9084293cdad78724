#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Two builds of this checkout must install identical trees. The second
# build differs from the first in everything that must not matter: the
# source and build directories (of other lengths, the build directory
# inside the source tree once and beside it once), SOURCE_DATE_EPOCH and
# the umask (022 for the first; 002 for the second's build, 077 for its
# install). Each installs with and without --strip, the suite as its ptest
# package included; the trees must have the same files, links, modes and
# contents, and every directory and program must be rwxr-xr-x and every
# other file rw-r--r--, as the install sets them whatever the umask.
# Usage: scripts/reproducible.sh WORK_DIR (emptied first)
set -eu
cd "$(dirname "$0")/.."
work=${1:?usage: reproducible.sh WORK_DIR}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
start=$(date +%s)

# The checkout's files as they are now, changes not yet committed included.
git ls-files -z --cached --others --exclude-standard >"$work/files"
copy() {
  mkdir -p "$1"
  tar --null -T "$work/files" -cf - | tar -C "$1" -xf -
}
copy "$work/a/src"
copy "$work/second-copy/kelmar-utils"

# build NAME SOURCE BUILD EPOCH UMASK [INSTALL_UMASK]
build() {
  (
    umask "$5"
    SOURCE_DATE_EPOCH=$4
    export SOURCE_DATE_EPOCH
    cmake -S "$2" -B "$3" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMAR_WERROR=ON \
      -DKELMAR_BUILD_EXAMPLES=OFF -DKELMAR_INSTALL_TESTS=ON -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_INSTALL_LIBDIR=lib
    cmake --build "$3" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-8}"
    umask "${6:-$5}"
    DESTDIR=$work/$1-installed cmake --install "$3"
    DESTDIR=$work/$1-stripped cmake --install "$3" --strip
  ) >"$work/$1.log" 2>&1 || { tail -n 40 "$work/$1.log"; echo "reproducible: $1 does not build"; exit 1; }
}
build one "$work/a/src" "$work/a/b" 1700000000 022
build two "$work/second-copy/kelmar-utils" "$work/second-copy/kelmar-utils/build/other-build" \
  1800000000 002 077

# listing TREE: type, mode and link target of everything below TREE.
listing() { (cd "$1" && find . -printf '%y %m %p %l\n' | LC_ALL=C sort); }
files=0
for form in installed stripped; do
  one=$work/one-$form
  two=$work/two-$form
  # A comparison of two empty trees would prove nothing.
  for f in usr/lib/libkelmar_utils.so usr/bin/kelmar-run usr/lib/kelmar-utils/ptest/kelmar_tests \
    usr/lib/kelmar-utils/ptest/run-ptest usr/lib/pkgconfig/kelmar_utils.pc; do
    [ -f "$one/$f" ] || { echo "reproducible: $form tree lacks $f"; exit 1; }
  done
  listing "$one" >"$work/one-$form.list"
  listing "$two" >"$work/two-$form.list"
  # Both forms are compared before the verdict: which differ tells why.
  diff -u "$work/one-$form.list" "$work/two-$form.list" ||
    { echo "reproducible: the $form trees differ in names, modes or links (above)"; failed=1; }
  diff -r "$one" "$two" ||
    { echo "reproducible: the $form trees differ in content (above)"; failed=1; }
  # The modes themselves, which the comparison alone would pass if both
  # trees had the same wrong ones.
  for tree in "$one" "$two"; do
    odd=$(cd "$tree" && find . \( -type d ! -perm 755 \) -o \( -type f ! -perm 755 ! -perm 644 \))
    [ -z "$odd" ] || { echo "reproducible: modes other than 755 and 644 in $tree:"
      # shellcheck disable=SC2086 # one name a line, none with blanks
      (cd "$tree" && ls -ld $odd); failed=1; }
  done
  files=$((files + $(wc -l <"$work/one-$form.list")))
done
[ -z "${failed:-}" ] || exit 1
echo "reproducible: two builds installed identical trees, unstripped and stripped" \
  "($files entries) in $(($(date +%s) - start)) s"
