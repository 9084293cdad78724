#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Builds the suite with KELMAR_INSTALL_TESTS and installs it, as a package
# would, into a root of its own: build/ptest-TARGET/root with prefix /usr.
# For a glibc cross target (armhf, arm64, s390x) the root also gets the
# target's C and C++ runtime from the cross toolchain, in Debian's layout, so
# that it serves as qemu-user's -L root and as the base of an emulated
# machine's initramfs. musl-armhf is the same for the musl build
# (scripts/musl-tools.sh first): musl's loader, which is its C library too;
# Zig links libc++ into each program, so nothing else is needed.
# s390x is configured here by hand (Debian's s390x-linux-gnu cross compilers,
# qemu-s390x) while the project has no preset for it.
# Usage: scripts/ptest-root.sh native|armhf|arm64|s390x|musl-armhf
set -eu
cd "$(dirname "$0")/.."
target=${1:?usage: ptest-root.sh native|armhf|arm64|s390x|musl-armhf}
triplet=
case $target in
  native) set -- --preset default ;;
  armhf) set -- --preset armhf; triplet=arm-linux-gnueabihf ;;
  arm64) set -- --preset arm64; triplet=aarch64-linux-gnu ;;
  musl-armhf) set -- --preset musl-armhf ;;
  s390x)
    triplet=s390x-linux-gnu
    if cmake --list-presets 2>/dev/null | grep -q '^ *"s390x"'; then
      set -- --preset s390x
    else
      set -- -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMAR_WERROR=ON \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=s390x \
        -DCMAKE_C_COMPILER=$triplet-gcc -DCMAKE_CXX_COMPILER=$triplet-g++ \
        -DCMAKE_FIND_ROOT_PATH=/usr/$triplet -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-s390x;-L;/usr/$triplet" \
        -DKELMAR_REQUIRE_EMULATOR=ON -DKELMAR_EXPECT_ELF_CLASS=ELF64 \
        "-DKELMAR_EXPECT_MACHINE=IBM S/390"
    fi ;;
  *) echo "ptest-root.sh: unknown target $target" >&2; exit 2 ;;
esac
build=$PWD/build/ptest-$target
root=$build/root
mkdir -p "$build"

cmake "$@" -B "$build" -DKELMAR_INSTALL_TESTS=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-8}" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }
rm -rf "$root"
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null

if [ -n "$triplet" ]; then
  # Debian's layout: the loader where the programs name it (/lib on armhf
  # and arm64, /lib/ld64.so.1 on s390x), the libraries in the multiarch
  # directory its default search path names.
  runtime=/usr/$triplet/lib
  loader=$(readelf -l -W "$root/usr/lib/kelmar-utils/ptest/kelmar_tests" |
    sed -n 's/.*Requesting program interpreter: \(.*\)\]$/\1/p')
  [ -n "$loader" ] || { echo "ptest-root.sh: kelmar_tests names no loader" >&2; exit 1; }
  mkdir -p "$root${loader%/*}" "$root/lib/$triplet"
  cp -L "$runtime/${loader##*/}" "$root$loader"
  for so in libc.so.6 libm.so.6 libgcc_s.so.1 libstdc++.so.6; do
    cp -L "$runtime/$so" "$root/lib/$triplet/"
  done
elif [ "$target" = musl-armhf ]; then
  # The loader's path in the programs; libc.so, which they name, is the
  # loader itself.
  mkdir -p "$root/lib"
  cp -L build/tools/musl/armhf-root/lib/ld-musl-armhf.so.1 "$root/lib/"
fi
