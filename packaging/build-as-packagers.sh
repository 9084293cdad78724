#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Builds kelmar-utils for armhf as Buildroot's cmake-package and oe-core's
# cmake class do, without Buildroot or BitBake (neither installs on this
# machine): their configure lines, a toolchain file with their rules for the
# build type and flags (set only if none is defined yet), GoogleTest from a
# staging directory as their gtest/googletest packages install it, and, from
# our own package files, the options kelmar-utils.mk passes and the entries
# and options the Yocto recipe uses. Then checks what a packager relies on:
#   - the optimisation is the build system's: Buildroot's BR2_OPTIMIZE_S -Os
#     with no -O2 -g after it, Yocto's CFLAGS with nothing appended;
#   - GoogleTest came from staging, not from the build machine's sources;
#   - the Yocto recipe's entries are enough to build and install the suite;
#   - the licence reaches what each ships: Buildroot's legal-info (the
#     licence in its manifest, each licence file checked against the
#     package's hash file and saved), oe-core's license QA (LIC_FILES_CHKSUM
#     against the unpacked sources, the files saved for the image's manifest);
#   - run-ptest is in the target and passes there (under qemu-arm).
# Usage: packaging/build-as-packagers.sh WORKDIR
# First, Config.in read by kconfiglib against stand-ins for the Buildroot
# symbols it uses: which C libraries it takes, and what the test option
# selects.
# Needs cmake, make, ninja, arm-linux-gnueabihf-g++, qemu-arm, Debian's
# googletest sources (/usr/src/googletest) and armhf libc
# (/usr/arm-linux-gnueabihf, for qemu-arm -L), and python3-kconfiglib.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:?usage: build-as-packagers.sh WORKDIR}
jobs=${KELMAR_PACKAGER_JOBS:-$(nproc)}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
staging=$work/staging
status=0
fail() { echo "FAIL: $*"; status=1; }

# Buildroot's symbols as Buildroot declares them (those the package uses);
# a symbol the package names that is not among them is a kconfiglib warning.
cat >"$work/Kconfig" <<'EOF'
config BR2_USE_MMU
	def_bool y
choice
	prompt "C library"
config BR2_TOOLCHAIN_USES_GLIBC
	bool "glibc"
config BR2_TOOLCHAIN_USES_MUSL
	bool "musl"
config BR2_TOOLCHAIN_USES_UCLIBC
	bool "uClibc-ng"
endchoice
config BR2_INSTALL_LIBSTDCPP
	def_bool y
config BR2_TOOLCHAIN_GCC_AT_LEAST_11
	def_bool y
config BR2_STATIC_LIBS
	bool "static"
config BR2_TOOLCHAIN_HAS_THREADS
	def_bool y
config BR2_USE_WCHAR
	def_bool y
config BR2_HOST_CMAKE_AT_LEAST_3_25
	bool
config BR2_PACKAGE_GTEST
	bool "gtest"
	depends on BR2_USE_WCHAR && BR2_TOOLCHAIN_HAS_THREADS && BR2_INSTALL_LIBSTDCPP
source "$BR2_EXTERNAL_KELMAR_UTILS_PATH/Config.in"
EOF
# python3-kconfiglib is Debian's, for Debian's own interpreter.
if kconfig=$(BR2_EXTERNAL_KELMAR_UTILS_PATH=$src/packaging/buildroot KCONFIG_WARN_UNDEF=y \
  /usr/bin/python3 - \
  "$work/Kconfig" <<'EOF'
import sys
import kconfiglib

for libc, want in (("GLIBC", "y"), ("MUSL", "y"), ("UCLIBC", "n")):
    k = kconfiglib.Kconfig(sys.argv[1], warn_to_stderr=False)
    k.syms["BR2_TOOLCHAIN_USES_" + libc].set_value(2)
    k.syms["BR2_PACKAGE_KELMAR_UTILS"].set_value(2)
    if want == "y":
        k.syms["BR2_PACKAGE_KELMAR_UTILS_TESTS"].set_value(2)
    got = {s: k.syms["BR2_" + s].str_value for s in
           ("PACKAGE_KELMAR_UTILS", "PACKAGE_KELMAR_UTILS_TESTS", "PACKAGE_GTEST",
            "HOST_CMAKE_AT_LEAST_3_25")}
    print(libc, " ".join("%s=%s" % kv for kv in got.items()))
    for warning in k.warnings:
        print("FAIL: kconfiglib: " + warning)
    if any(v != want for v in got.values()):
        print("FAIL: with %s every one of these should be %s" % (libc, want))
EOF
) && ! echo "$kconfig" | grep -q '^FAIL'; then
  echo "Config.in: glibc and musl taken, uClibc-ng not; the tests select gtest and host CMake 3.25"
else
  echo "$kconfig"
  fail "Buildroot's Config.in"
fi

# toolchain_file PATH CFLAGS BUILD_TYPE_LINE: the rules both build systems'
# files follow, for the cross compiler Debian ships.
toolchain_file() {
  cat >"$1" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
foreach(lang C CXX)
  if(NOT DEFINED CMAKE_\${lang}_FLAGS_DEBUG)
    set(CMAKE_\${lang}_FLAGS_DEBUG "" CACHE STRING "")
  endif()
  if(NOT DEFINED CMAKE_\${lang}_FLAGS_RELEASE)
    set(CMAKE_\${lang}_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "")
  endif()
  if(NOT DEFINED CMAKE_\${lang}_FLAGS)
    set(CMAKE_\${lang}_FLAGS "$2" CACHE STRING "")
  endif()
endforeach()
$3
set(CMAKE_INSTALL_SO_NO_EXE 0)
set(CMAKE_FIND_ROOT_PATH "$staging")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
}

# Buildroot: TARGET_CFLAGS of a BR2_OPTIMIZE_S configuration without debug
# symbols; its toolchain file names Release unless a type is defined.
br_cflags="-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Os -g0 -D_FORTIFY_SOURCE=1"
toolchain_file "$work/buildroot.cmake" "$br_cflags" \
  'if(NOT DEFINED CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "")
endif()'

# pkg_cmake DIR OPTIONS...: pkg-cmake's target configure line, in-source,
# then the build and the staging and target installs.
pkg_cmake() {
  dir=$1
  shift
  (cd "$dir" && cmake "$dir" -G"Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$work/buildroot.cmake" \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_RUNSTATEDIR=/run -DCMAKE_COLOR_MAKEFILE=OFF \
    -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TEST=OFF \
    -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF -DBUILD_SHARED_LIBS=ON "$@") >"$dir.configure.log" 2>&1 &&
    make -j"$jobs" -C "$dir" >"$dir.build.log" 2>&1 &&
    make -C "$dir" DESTDIR="$staging" install/fast >"$dir.install.log" 2>&1 &&
    make -C "$dir" DESTDIR="$work/target" install/fast >>"$dir.install.log" 2>&1
}

# Buildroot's gtest: a static, position-independent GoogleTest in staging.
cp -R /usr/src/googletest "$work/gtest"
pkg_cmake "$work/gtest" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DBUILD_GMOCK=OFF || { tail -n 30 "$work"/gtest.*.log; exit 1; }

# What kelmar-utils.mk sets with the tool and the tests selected.
mk_vars=$(make -s -f - <<EOF
BR2_EXTERNAL_KELMAR_UTILS_PATH := $src/packaging/buildroot
BR2_PACKAGE_KELMAR_UTILS_TOOL := y
BR2_PACKAGE_KELMAR_UTILS_TESTS := y
include $src/packaging/buildroot/package/kelmar-utils/kelmar-utils.mk
all:
	@echo 'deps=\$(KELMAR_UTILS_DEPENDENCIES)'
	@echo 'opts=\$(KELMAR_UTILS_CONF_OPTS)'
	@echo 'version=\$(KELMAR_UTILS_VERSION)'
	@echo 'licence=\$(KELMAR_UTILS_LICENSE)'
	@echo 'licence_files=\$(KELMAR_UTILS_LICENSE_FILES)'
EOF
)
case $mk_vars in
  *"deps= gtest"* | *"deps=gtest"*) ;;
  *) fail "kelmar-utils.mk does not depend on gtest: $mk_vars" ;;
esac
br_opts=$(echo "$mk_vars" | sed -n 's/^opts=//p')
mk_var() { echo "$mk_vars" | sed -n "s/^$1=//p"; }

# The local site method's copy of the checkout: no VCS data, no build trees.
mkdir "$work/buildroot"
(cd "$src" && tar --exclude=./.git --exclude=./build -cf - .) | tar -xf - -C "$work/buildroot"

# legal-info, for this package as Buildroot's does it: without a licence
# the manifest says "unknown"; each licence file is checked against the
# package's hash file (a wrong sum stops legal-info; we also refuse a
# missing one, as the package has a hash file) and saved.
legal=$work/legal-info
br_version=$(mk_var version)
br_licence=$(mk_var licence)
br_licence_files=$(mk_var licence_files)
br_hashes=$src/packaging/buildroot/package/kelmar-utils/kelmar-utils.hash
[ -n "$br_licence" ] || fail "legal-info: KELMAR_UTILS_LICENSE is empty; the manifest says unknown"
[ -n "$br_licence_files" ] || fail "legal-info: KELMAR_UTILS_LICENSE_FILES is empty; no licence text saved"
mkdir -p "$legal/licenses/kelmar-utils-$br_version"
for f in $br_licence_files; do
  if [ ! -f "$work/buildroot/$f" ]; then
    fail "legal-info: the sources have no $f, which KELMAR_UTILS_LICENSE_FILES names"
  elif ! grep -q "^sha256  $(sha256sum <"$work/buildroot/$f" | cut -d' ' -f1)  $f\$" "$br_hashes"; then
    fail "legal-info: $f does not match its sha256 in ${br_hashes##*/}"
  else
    cp "$work/buildroot/$f" "$legal/licenses/kelmar-utils-$br_version/$f"
  fi
done
printf '"PACKAGE","VERSION","LICENSE","LICENSE FILES"\n"kelmar-utils","%s","%s","%s"\n' \
  "$br_version" "${br_licence:-unknown}" "$br_licence_files" >"$legal/manifest.csv"
echo "legal-info: kelmar-utils $br_version, ${br_licence:-unknown}: $br_licence_files"
# shellcheck disable=SC2086 # the package's options, split as make does
if pkg_cmake "$work/buildroot" $br_opts; then
  echo "buildroot-like build: ok"
else
  tail -n 30 "$work"/buildroot.*.log
  fail "the Buildroot-like build"
fi

# compile_flags BUILD_DIR: the optimisation and debug options of each of our
# own compilations, one line per distinct set.
compile_flags() {
  sed -n 's/^ *"command": "//p' "$1/compile_commands.json" | grep -v googletest |
    tr ' ' '\n' | awk '/^-O|^-g/ { set = set " " $0 } /^-c$/ { print set; set = "" }' | sort -u
}
# check_build WHO BUILD_DIR CONFIGURE_LOG TYPE FLAGS: the build system's own
# type and optimisation held, and GoogleTest came from staging.
check_build() {
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$2/CMakeCache.txt")
  [ "$type" = "$4" ] || fail "$1's build type $4 became '$type'"
  flags=$(compile_flags "$2")
  [ "$flags" = " $5" ] || fail "$1's $5 became:$(echo "$flags" | tr '\n' '|')"
  grep -q "GoogleTest: the installed one, .* from $staging/" "$3" ||
    fail "$1's GoogleTest did not come from staging: $(grep 'GoogleTest' "$3")"
}
if [ -f "$work/buildroot/CMakeCache.txt" ]; then
  check_build Buildroot "$work/buildroot" "$work/buildroot.configure.log" Release "-Os -g0"
fi
ptest=$work/target/usr/lib/kelmar-utils/ptest
if [ -x "$ptest/run-ptest" ]; then
  # The target has no C library of its own: qemu-arm takes Debian's armhf one.
  # G_SLICE=always-malloc: qemu's own slice allocator is not fork-safe, and a
  # child forked while another qemu thread holds its lock hangs inside qemu
  # (docs/reliability.md).
  if KELMAR_EMULATOR="env G_SLICE=always-malloc qemu-arm -L /usr/arm-linux-gnueabihf" \
    KELMAR_PTEST_TIMEOUT=300 timeout -k 10 900 sh "$ptest/run-ptest" >"$work/run-ptest.log" 2>&1; then
    echo "run-ptest in the Buildroot-like target: $(tail -n 1 "$work/run-ptest.log" | sed 's/^ *//')"
  else
    grep -E '^FAIL|^  kelmar-utils ptest' "$work/run-ptest.log"
    fail "run-ptest in the Buildroot-like target (log: $work/run-ptest.log)"
  fi
else
  fail "no executable run-ptest in the Buildroot-like target"
fi

# Yocto: the recipe's entries unpacked under WORKDIR/sources/BP, as its
# file:// SRC_URI with subdir=BP does, and cmake.bbclass's configure line
# with the recipe's EXTRA_OECMAKE and PACKAGECONFIG (tools, tests) options.
bb=$(ls "$src"/packaging/meta-kelmar/recipes-support/kelmar-utils/kelmar-utils_*.bb)
# recipe_value NAME: an assignment's value, its continuation lines joined.
recipe_value() {
  awk -v name="$1" '
    !going && substr($0, 1, length(name)) == name && substr($0, length(name) + 1) ~ /^[ \t]*=/ {
      going = 1; sub(/^[^"]*"/, "")
    }
    going { cont = sub(/\\$/, ""); line = line " " $0; if (!cont) { going = 0; done = 1 } }
    END { sub(/"[ \t]*$/, "", line); print line }' "$bb"
}
bp=$(basename "$bb" .bb | tr _ -)
s=$work/yocto/sources/$bp
mkdir -p "$s"
for entry in $(recipe_value KELMAR_UTILS_SRC_ENTRIES); do
  cp -R "$src/$entry" "$s/"
done
pc_on() { recipe_value "PACKAGECONFIG[$1]" | cut -d, -f1; }

# oe-core's license QA and do_populate_lic: a LICENSE that names a licence
# needs LIC_FILES_CHKSUM, each file's md5 in the unpacked sources must match
# it, and the files are saved for the image's licence manifest. (CLOSED
# would pass there, with no licence in the manifest: not ours to ship.)
oe_licence=$(recipe_value LICENSE | tr -d ' ')
oe_sums=$(recipe_value LIC_FILES_CHKSUM)
case $oe_licence in
  "") fail "license QA: the Yocto recipe sets no LICENSE" ;;
  CLOSED) fail "license QA: the Yocto recipe's LICENSE is CLOSED" ;;
esac
[ -n "$oe_sums" ] || fail "license QA: the Yocto recipe has no LIC_FILES_CHKSUM for $oe_licence"
mkdir -p "$work/yocto/licenses/$bp"
oe_saved=
for entry in $oe_sums; do
  f=${entry#file://}
  f=${f%%;*}
  md5=$(echo "$entry" | sed -n 's/.*;md5=\([0-9a-f]*\).*/\1/p')
  if [ ! -f "$s/$f" ]; then
    fail "license QA: LIC_FILES_CHKSUM names $f, which the recipe's sources do not have"
  elif [ "$(md5sum <"$s/$f" | cut -d' ' -f1)" != "$md5" ]; then
    fail "license QA: $f's md5 is not LIC_FILES_CHKSUM's $md5"
  else
    cp "$s/$f" "$work/yocto/licenses/$bp/" && oe_saved="$oe_saved $f"
  fi
done
echo "license QA: $bp, $oe_licence:$oe_saved"
oe_cflags="-O2 -pipe -g -feliminate-unused-debug-types -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security -Werror=format-security"
toolchain_file "$work/yocto.cmake" "$oe_cflags" 'set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)'
b=$work/yocto/build
# shellcheck disable=SC2046 # the recipe's options, split as the class's shell does
if cmake -G Ninja -S "$s" -B "$b" -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_LIBDIR:PATH=lib \
  -DCMAKE_INSTALL_SO_NO_EXE=0 -DCMAKE_TOOLCHAIN_FILE="$work/yocto.cmake" \
  -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
  -DFETCHCONTENT_FULLY_DISCONNECTED=ON $(recipe_value EXTRA_OECMAKE) $(pc_on tools) $(pc_on tests) \
  -Wno-dev >"$work/yocto.configure.log" 2>&1 &&
  cmake --build "$b" -j "$jobs" >"$work/yocto.build.log" 2>&1 &&
  DESTDIR=$work/yocto/image cmake --install "$b" >"$work/yocto.install.log" 2>&1; then
  echo "yocto-like build: ok"
  check_build "The Yocto recipe" "$b" "$work/yocto.configure.log" None "-O2 -g"
  [ -x "$work/yocto/image/usr/lib/kelmar-utils/ptest/run-ptest" ] ||
    fail "no executable run-ptest in the Yocto-like image"
else
  tail -n 30 "$work"/yocto.*.log
  fail "the Yocto-like build"
fi

[ $status = 0 ] && echo "build-as-packagers: all passed"
exit $status
