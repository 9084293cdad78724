#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Builds the suite with KELMAR_INSTALL_TESTS and installs it, as a package
# would, into a root of its own: build/ptest-TARGET/root with prefix /usr.
# For armhf the root also gets the target's C and C++ runtime from the cross
# toolchain, so that it serves as qemu-arm's -L root and as the base of the
# emulated machine's initramfs. musl-armhf is the same for the musl build
# (scripts/musl-tools.sh first): musl's loader, which is its C library too;
# Zig links libc++ into each program, so nothing else is needed.
# Usage: scripts/ptest-root.sh native|armhf|musl-armhf
set -eu
cd "$(dirname "$0")/.."
target=${1:?usage: ptest-root.sh native|armhf|musl-armhf}
case $target in
  native) preset=default ;;
  armhf) preset=armhf ;;
  musl-armhf) preset=musl-armhf ;;
  *) echo "ptest-root.sh: unknown target $target" >&2; exit 2 ;;
esac
build=$PWD/build/ptest-$target
root=$build/root
mkdir -p "$build"

cmake --preset "$preset" -B "$build" -DKELMAR_INSTALL_TESTS=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-8}" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }
rm -rf "$root"
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

if [ "$target" = armhf ]; then
  # Debian's layout: the loader at /lib, the libraries in the multiarch
  # directory its default search path names.
  runtime=/usr/arm-linux-gnueabihf/lib
  mkdir -p "$root/lib/arm-linux-gnueabihf"
  cp -L "$runtime/ld-linux-armhf.so.3" "$root/lib/"
  for so in libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6; do
    cp -L "$runtime/$so" "$root/lib/arm-linux-gnueabihf/"
  done
elif [ "$target" = musl-armhf ]; then
  # The loader's path in the programs; libc.so, which they name, is the
  # loader itself.
  mkdir -p "$root/lib"
  cp -L build/tools/musl/armhf-root/lib/ld-musl-armhf.so.1 "$root/lib/"
fi
