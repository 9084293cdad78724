#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# What an install gives callers and packagers:
# - the build installed into a temporary tree, with a C++ caller built by
#   find_package and a C caller by pkg-config; a relocatable .pc is then
#   moved and the C caller built again from the moved tree;
# - each file in exactly one of the components Runtime, Development, ptest;
# - the library alone, configured with absolute LIBDIR and INCLUDEDIR and
#   installed from a read-only build tree into a DESTDIR, in both forms of
#   the .pc: pkg-config must give flags that name the installed files.
# Usage: check_install.sh BUILD_DIR C_COMPILER [TOOLCHAIN_FILE [CONFIGURATION]]
# (the configuration installed from a multi-config build tree)
# Environment: KELMAR_PC_RELOCATABLE (ON or OFF) says which form the build
# writes; a cross build names its emulator in KELMAR_EMULATOR.
set -eu
build=$1
cc=$2
toolchain=${3:-}
config=${4:-}
relocatable=${KELMAR_PC_RELOCATABLE:?KELMAR_PC_RELOCATABLE must be ON or OFF}
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-install-XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
# A system directory in a flag is still a flag to check.
PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1
PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
export PKG_CONFIG_ALLOW_SYSTEM_CFLAGS PKG_CONFIG_ALLOW_SYSTEM_LIBS
unset PKG_CONFIG_SYSROOT_DIR

fail() { echo "$*"; exit 1; }
run() { ${KELMAR_EMULATOR:-} "$@"; }
physical() { (cd "$1" && pwd -P); }
# pc PC_DIR [SYSROOT] ARGS...: pkg-config on that directory alone, its words
# joined by single blanks.
pc() {
  # shellcheck disable=SC2046
  set -- $(
    PKG_CONFIG_PATH='' PKG_CONFIG_LIBDIR=$1
    export PKG_CONFIG_PATH PKG_CONFIG_LIBDIR
    if [ -n "$2" ]; then
      PKG_CONFIG_SYSROOT_DIR=$2
      export PKG_CONFIG_SYSROOT_DIR
    fi
    shift 2
    pkg-config "$@" kelmar_utils
  )
  echo "$*"
}
# pc_consumer PC_DIR SYSROOT LIB_DIR: builds and runs the C caller.
pc_consumer() {
  flags=$(pc "$1" "$2" --cflags --libs)
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -Werror -o "$work/pkgconfig_consumer" \
    "$here/pkgconfig_consumer.c" $flags -Wl,-rpath,"$3"
  out=$(run "$work/pkgconfig_consumer")
  [ "$out" = "pkgconfig-consumer" ] || fail "pkg-config consumer printed: $out (flags $flags)"
}
# listing DIR: every file and link below DIR, one a line, sorted.
listing() { (cd "$1" && find . \( -type f -o -type l \) | LC_ALL=C sort); }

# The build as configured. A relocatable .pc is installed under a prefix
# named only now; an absolute one names the configured prefix, so it goes
# into a DESTDIR and pkg-config reads it there as a sysroot.
if [ "$relocatable" = ON ]; then
  sysroot=
  tree=$work/prefix
  cmake --install "$build" ${config:+--config "$config"} --prefix "$tree" >/dev/null
else
  configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  sysroot=$work/root
  tree=$sysroot$configured
  DESTDIR=$sysroot cmake --install "$build" ${config:+--config "$config"} >/dev/null
fi
lib=$(find "$tree" -name libkelmar_utils.so)
[ -n "$lib" ] || fail "the library is not installed: $(listing "$work")"
libdir=$(dirname "$lib")
man3=$tree/share/man/man3
for f in include/kelmar_utils.h share/man/man3/kelmar_utils.3 share/man/man1/kelmar-run.1 bin/kelmar-run; do
  [ -e "$tree/$f" ] || fail "not installed: $f"
done
# The per-function pages are links to the one page.
for page in exec_cmd_argv_with_io_print exec_cmd_with_io_print exec_cmd_argv_with_files_print \
  exec_cmd_with_files_print exec_cat_file; do
  target=$(readlink "$man3/$page.3") || fail "$page.3 is not a link"
  [ "$target" = kelmar_utils.3 ] || fail "$page.3 links to $target"
done

cmake -S "$here/cmake_consumer" -B "$work/cmake_consumer" -G Ninja \
  ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"} \
  -Dkelmar_utils_DIR="$libdir/cmake/kelmar_utils" -DKELMAR_LIBDIR="$libdir" >/dev/null
cmake --build "$work/cmake_consumer" >/dev/null
out=$(run "$work/cmake_consumer/cmake_consumer")
[ "$out" = "cmake-consumer" ] || fail "find_package consumer printed: $out"

pc_consumer "$libdir/pkgconfig" "$sysroot" "$libdir"
if [ "$relocatable" = ON ]; then
  # Moved, the old tree gone: the flags must follow the .pc file.
  mv "$tree" "$work/moved"
  moved_lib=$work/moved${libdir#"$tree"}
  moved_include=$(dirname "$(find "$work/moved" -name kelmar_utils.h)")
  inc=$(pc "$moved_lib/pkgconfig" '' --cflags-only-I)
  libs=$(pc "$moved_lib/pkgconfig" '' --libs-only-L)
  [ "$(physical "${inc#-I}")" = "$(physical "$moved_include")" ] || fail "moved, cflags $inc"
  [ "$(physical "${libs#-L}")" = "$(physical "$moved_lib")" ] || fail "moved, libs $libs"
  pc_consumer "$moved_lib/pkgconfig" '' "$moved_lib"
  mv "$work/moved" "$tree"
fi

# Every installed file belongs to exactly the component a packager expects.
listing "$tree" >"$work/all"
: >"$work/in-components"
for component in Runtime Development ptest; do
  cmake --install "$build" ${config:+--config "$config"} --component "$component" \
    --prefix "$work/component-$component" >/dev/null
  [ -d "$work/component-$component" ] || mkdir "$work/component-$component"
  listing "$work/component-$component" >>"$work/in-components"
done
LC_ALL=C sort "$work/in-components" | diff -u "$work/all" - ||
  fail "the components together do not install what the whole install does (above)"
while read -r f; do
  case $f in
    */libkelmar_utils.so | ./bin/kelmar-run | */man1/kelmar-run.1) want=Runtime ;;
    */kelmar-utils/ptest/*) want=ptest ;;
    *) want=Development ;;
  esac
  [ -e "$work/component-$want/$f" ] || [ -L "$work/component-$want/$f" ] ||
    fail "$f is not in the component $want"
done <"$work/all"

# The library alone, with absolute directories: LIBDIR under the prefix,
# INCLUDEDIR outside it. A read-only tree but for the manifest, which
# cmake --install itself always writes there.
abs=$work/library
if ! cmake -S "$source" -B "$abs" -G Ninja ${toolchain:+"-DCMAKE_TOOLCHAIN_FILE=$toolchain"} \
    -DKELMAR_BUILD_TESTS=OFF -DKELMAR_BUILD_TOOLS=OFF \
    -DKELMAR_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=/usr/lib64 \
    -DCMAKE_INSTALL_INCLUDEDIR=/opt/kelmar/include >"$work/library.log" 2>&1 ||
  ! cmake --build "$abs" >>"$work/library.log" 2>&1; then
  cat "$work/library.log"
  fail "the library alone does not build"
fi
# read_only_install FORM: installs into $work/FORM from the read-only tree.
# Root is let past file modes by CAP_DAC_OVERRIDE: the install runs without it.
read_only_install() {
  root=$work/$1
  : >"$abs/install_manifest.txt"
  chmod -R a-w "$abs"
  chmod u+w "$abs/install_manifest.txt"
  if [ "$(id -u)" = 0 ]; then
    set -- setpriv --inh-caps=-dac_override,-dac_read_search \
      --bounding-set=-dac_override,-dac_read_search
  else
    set --
  fi
  DESTDIR=$root "$@" cmake --install "$abs" >"$root.log" 2>&1 ||
    { cat "$root.log"; fail "$root: the install from a read-only build tree failed"; }
  chmod -R u+w "$abs"
}
for form in relocatable absolute; do
  if [ "$form" = relocatable ]; then
    # /usr/lib64/pkgconfig is two levels below /usr.
    # shellcheck disable=SC2016
    want_prefix='${pcfiledir}/../..'
    want_L=-L$work/$form/usr/lib64/pkgconfig/../../lib64
    option=ON
  else
    want_prefix=/usr
    want_L=-L$work/$form/usr/lib64
    option=OFF
  fi
  cmake -DKELMAR_PKGCONFIG_RELOCATABLE=$option "$abs" >"$work/$form.log" 2>&1 ||
    { cat "$work/$form.log"; fail "$form: reconfiguring failed"; }
  read_only_install "$form"
  # shellcheck disable=SC2016
  printf 'prefix=%s\nlibdir=${prefix}/lib64\nincludedir=/opt/kelmar/include\n' "$want_prefix" \
    >"$work/$form.want"
  grep -v '^#' "$work/$form/usr/lib64/pkgconfig/kelmar_utils.pc" | head -n 3 | diff -u "$work/$form.want" - ||
    fail "$form: the .pc names other directories (above)"
  flags=$(pc "$work/$form/usr/lib64/pkgconfig" "$work/$form" --cflags --libs)
  [ "$flags" = "-I$work/$form/opt/kelmar/include $want_L -lkelmar_utils" ] ||
    fail "$form: pkg-config gives $flags"
done
pc_consumer "$work/relocatable/usr/lib64/pkgconfig" "$work/relocatable" \
  "$work/relocatable/usr/lib64"

echo "installed tree: find_package and pkg-config consumers build and run ($relocatable .pc" \
  "moved too when relocatable); components; absolute directories, read-only build tree"
