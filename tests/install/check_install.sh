#!/bin/sh
# Installs a build into a temporary prefix, then builds and runs two small
# callers against that tree: one in C++ with find_package, one in C with
# pkg-config.
# Usage: check_install.sh BUILD_DIR C_COMPILER [TOOLCHAIN_FILE [CONFIGURATION]]
# (the configuration installed from a multi-config build tree)
# A cross build names its emulator in KELMAR_EMULATOR.
set -eu
build=$1
cc=$2
toolchain=${3:-}
config=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kelmar-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" ${config:+--config "$config"} --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libkelmar_utils.so)")
for f in include/kelmar_utils.h share/man/man3/kelmar_utils.3 share/man/man1/kelmar-run.1 bin/kelmar-run; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

set -- ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"}
cmake -S "$here/cmake_consumer" -B "$work/cmake_consumer" -G Ninja "$@" \
  -Dkelmar_utils_DIR="$libdir/cmake/kelmar_utils" -DKELMAR_PREFIX="$prefix" >/dev/null
cmake --build "$work/cmake_consumer" >/dev/null

flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_LIBDIR="$libdir/pkgconfig" \
  pkg-config --cflags --libs kelmar_utils)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/pkgconfig_consumer" "$here/pkgconfig_consumer.c" \
  $flags -Wl,-rpath,"$libdir"

run() { ${KELMAR_EMULATOR:-} "$@"; }
out=$(run "$work/cmake_consumer/cmake_consumer")
[ "$out" = "cmake-consumer" ] || { echo "find_package consumer printed: $out"; exit 1; }
out=$(run "$work/pkgconfig_consumer")
[ "$out" = "pkgconfig-consumer" ] || { echo "pkg-config consumer printed: $out"; exit 1; }
echo "installed tree: find_package and pkg-config consumers build and run"
