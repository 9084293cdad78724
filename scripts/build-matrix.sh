#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Builds the library, its tests, tool and examples the ways its users build
# them: gcc and clang at every build type, the oldest gcc and clang the README
# names, a multi-config generator, Debian's, Fedora's and Arch's package
# builds, armhf with 64-bit off_t and time_t, two vendor-SDK forms and a
# Yocto-style hardened armhf build. Each build must give no warning and pass
# the interface check; some also run the suite. A stray-NAME row
# builds configuration NAME's library with a stray use of the C++ runtime
# added, and passes only if the link refuses it.
# The matrix adds to the README's test command (cmake --workflow --preset
# test, gcc at RelWithDebInfo with the whole suite) and never repeats it:
# the rows that would compile the same code again (gcc-unnamed,
# gcc-multiconfig) build or run only what is their own, and no row runs the
# tests that read the sources alone.
# One line per configuration; the logs of a failure follow the table.
# Usage: scripts/build-matrix.sh [BUILD_ROOT [CONFIGURATION...]]
#   KELMAR_MATRIX_PARALLEL configurations at a time (3 on up to 2 cores,
#   else 4), each with KELMAR_MATRIX_JOBS compile jobs (2). The longest rows
#   start first, so that no long row runs alone at the end.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)

# Longest first: the armhf rows that run the suite under qemu-arm, the
# link-time-optimised ones, the other cross builds and suites; the rows that
# build the library alone last.
all="yocto-armhf armhf-time64 fedora-None arch-None sdk-toolchain sdk-environment debian-None
gcc-multiconfig gcc-Release clang-Debug clang-Release clang-RelWithDebInfo gcc11-Release
gcc-MinSizeRel gcc-Debug clang-MinSizeRel clangarmhf-MinSizeRel clang13-Debug gcc-unnamed
stray-fedora-None stray-clang-Release stray-yocto-armhf"

arm_toolchain=$src/cmake/toolchains/armv7a-linux-gnueabihf.cmake
arm_cc="arm-linux-gnueabihf-gcc -mthumb -mfpu=neon-vfpv4 -mfloat-abi=hard -mcpu=cortex-a7"
arm_cxx="arm-linux-gnueabihf-g++ -mthumb -mfpu=neon-vfpv4 -mfloat-abi=hard -mcpu=cortex-a7"
# What a Yocto SDK's environment script sets beside CC and CXX.
sdk_cflags="-O2 -pipe -g -feliminate-unused-debug-types"
sdk_ldflags="-Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed"
# Distributions' package flags: Fedora's redhat-rpm-config, Arch's makepkg.conf.
fedora_flags="-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall \
-Werror=format-security -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS \
-fstack-protector-strong -m64 -mtune=generic -fasynchronous-unwind-tables -fstack-clash-protection \
-fcf-protection -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer"
fedora_ldflags="-Wl,-z,relro -Wl,--as-needed -Wl,-z,pack-relative-relocs -Wl,-z,now -flto=auto"
arch_flags="-march=x86-64 -mtune=generic -O2 -pipe -fno-plt -fexceptions -Wp,-D_FORTIFY_SOURCE=3 \
-Wformat -Werror=format-security -fstack-clash-protection -fcf-protection -fno-omit-frame-pointer \
-mno-omit-leaf-frame-pointer -flto=auto"
arch_ldflags="-Wl,-O1 -Wl,--sort-common -Wl,--as-needed -Wl,-z,relro -Wl,-z,now \
-Wl,-z,pack-relative-relocs -flto=auto"
# Yocto's security flags on top of its SDK flags.
yocto_flags="$sdk_cflags -mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard -mthumb \
-fstack-protector-strong -D_FORTIFY_SOURCE=2 -fPIE"
yocto_ldflags="$sdk_ldflags -fstack-protector-strong -Wl,-z,relro,-z,now -pie"

# Tests that read only the sources and the build machine, never the row's
# build (the toolchain files' find root, the recipes' versions, the manual
# pages): the README's test command runs them, the rows leave them out.
same_everywhere='^(toolchain_keeps_find_root_.*|recipe_versions.*|manual_pages)$'
# A GoogleTest case's name has a dot (Suite.Case); the script tests' names
# have none.
gtest_case='\.'

# One configuration, in a shell of its own: prints its line, leaves a .fail
# file with the log's end when something went wrong.
one() {
  name=$1
  dir=$root/$name
  rm -rf "$dir" "$root/$name.fail"
  mkdir -p "$dir"
  base=${name#stray-}  # the configuration a stray-NAME row builds
  # Defaults: a native build, warnings as errors, the suite not run.
  type=${base#*-}
  compiler=${base%%-*}
  werror=ON
  suite=no
  toolchain=
  class=ELF64
  machine="Advanced Micro Devices X86-64"
  flags=
  generator=Ninja
  config=  # the configuration a multi-config generator builds, and its directory
  # The suite's programs as unity builds: each parses GoogleTest's headers
  # once, not once a file. The library never is one (its CMakeLists says
  # so), so its code and warnings are those of the build as shipped.
  unity=-DCMAKE_UNITY_BUILD=ON
  unset CFLAGS CXXFLAGS LDFLAGS
  set --
  case $compiler in
    gcc) CC=gcc CXX=g++ ;;
    clang) CC=clang CXX=clang++ ;;
    gcc11) CC=gcc-11 CXX=g++-11 ;;  # the oldest compilers the README names
    clang13) CC=clang-13 CXX=clang++-13 ;;
    clangarmhf)  # clang -Os for Thumb-2, where a zeroing loop once became memset in the child
      arm_clang="--target=arm-linux-gnueabihf -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb"
      CC="clang $arm_clang" CXX="clang++ $arm_clang" suite=scripts
      set -- -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=arm -DKELMAR_BUILD_TOOLS=OFF \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=env;G_SLICE=always-malloc;qemu-arm;-L;/usr/arm-linux-gnueabihf" ;;
  esac
  targets=  # all of them
  case $base in
    gcc-Release | clang-Debug) suite=yes ;;
    gcc-Debug) set -- -DCMAKE_INSTALL_PREFIX=/opt/kelmar ;;
    gcc-unnamed)  # as a user types it: no build type, no option. The default
      # type compiles what the README's test command compiles (-Werror aside),
      # and that command builds it all and runs its suite: here only what the
      # install checks need is built.
      type= werror=OFF targets="kelmar_utils kelmar-run" unity= ;;
    gcc-multiconfig)  # no CMAKE_BUILD_TYPE at all. RelWithDebInfo with gcc is
      # what the README's test command runs the GoogleTest cases of: here
      # they are only discovered, and the tests that drive the build tree
      # (the install and subproject checks) run under this generator.
      type= generator="Ninja Multi-Config" config=RelWithDebInfo suite=scripts ;;
    debian-None)  # debhelper's cmake build: CPPFLAGS folded in, CMake ignores them
      CC=gcc CXX=g++ suite=yes
      cppflags=$(dpkg-buildflags --get CPPFLAGS)
      CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags"
      CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
      LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
      export CFLAGS CXXFLAGS LDFLAGS ;;
    armhf-time64)  # what 32-bit Buildroot, Yocto and Debian add
      type=RelWithDebInfo toolchain=$arm_toolchain suite=yes
      CFLAGS="-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64" CXXFLAGS=$CFLAGS
      export CFLAGS CXXFLAGS ;;
    sdk-environment)  # (a) no toolchain file: the target flags ride in CC/CXX
      type= CC=$arm_cc CXX=$arm_cxx
      CFLAGS=$sdk_cflags CXXFLAGS=$sdk_cflags LDFLAGS=$sdk_ldflags
      export CFLAGS CXXFLAGS LDFLAGS
      set -- -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=arm ;;
    sdk-toolchain)  # (b) our toolchain file, the processor named in the flags;
      # the suite runs in yocto-armhf, the same route with hardening flags on top
      type=Release toolchain=$arm_toolchain
      CFLAGS="$sdk_cflags -mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard -mthumb"
      CXXFLAGS=$CFLAGS LDFLAGS=$sdk_ldflags
      export CFLAGS CXXFLAGS LDFLAGS ;;
    fedora-None)  # rpm's %cmake: its flags, no build type of ours
      CC=gcc CXX=g++ suite=yes
      CFLAGS=$fedora_flags CXXFLAGS=$fedora_flags LDFLAGS=$fedora_ldflags
      export CFLAGS CXXFLAGS LDFLAGS ;;
    arch-None)  # makepkg: the C++ flags add the library assertions
      CC=gcc CXX=g++ suite=yes
      CFLAGS=$arch_flags CXXFLAGS="$arch_flags -Wp,-D_GLIBCXX_ASSERTIONS" LDFLAGS=$arch_ldflags
      export CFLAGS CXXFLAGS LDFLAGS ;;
    yocto-armhf)  # cmake.bbclass: no build type, hardened flags, -pie for every link
      type=None toolchain=$arm_toolchain suite=yes
      CFLAGS=$yocto_flags CXXFLAGS=$yocto_flags LDFLAGS=$yocto_ldflags
      export CFLAGS CXXFLAGS LDFLAGS ;;
  esac
  export CC CXX
  case $base in
    armhf-* | sdk-* | yocto-* | clangarmhf-*) class=ELF32 machine=ARM flags="Version5 EABI, hard-float ABI" ;;
  esac
  [ -n "$toolchain" ] && set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  [ -n "$type" ] && set -- "$@" -DCMAKE_BUILD_TYPE="$type"

  start=$(date +%s)
  if [ "$base" != "$name" ]; then
    stray "$@"
    return
  fi
  step=configure
  # shellcheck disable=SC2086 # empty, or one word
  if cmake -S "$src" -B "$dir" -G "$generator" -DKELMAR_WERROR=$werror $unity "$@" \
    >"$dir/configure.log" 2>&1; then
    step=build
    # shellcheck disable=SC2086 # the targets' names, split on purpose
    if cmake --build "$dir" ${config:+--config $config} ${targets:+--target $targets} \
      -j "${KELMAR_MATRIX_JOBS:-2}" >"$dir/build.log" 2>&1; then
      step=checks
      checks "$dir" >"$dir/checks.log" 2>&1 || { fail "$(cat "$dir/checks.log")"; return 1; }
      result="interface ok"
      grep -q '^stripped install: ok' "$dir/checks.log" && result="$result, stripped install ok"
      if [ $suite != no ]; then
        step=suite
        # What every row would run alike is left to the README's test command.
        exclude=$same_everywhere
        [ $suite = scripts ] && exclude="$exclude|$gtest_case"
        # A suite that finds no test (no emulator, say) has not passed.
        if ctest --test-dir "$dir" ${config:+-C $config} -j 8 --timeout 300 --output-on-failure \
          --no-tests=error -E "$exclude" >"$dir/suite.log" 2>&1; then
          result="$result, suite: $(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\)/\2 tests, \1 failed/p' "$dir/suite.log")"
        else
          fail "$(grep -E 'tests passed|Failed|\*\*\*' "$dir/suite.log" | tail -n 20)"
          return 1
        fi
      fi
      if [ $suite = scripts ]; then
        # Each program lists its cases when ctest reads the tree: none found
        # means the discovery broke under this generator.
        cases=$(ctest --test-dir "$dir" ${config:+-C $config} -N -R "$gtest_case" 2>&1 |
          sed -n 's/^Total Tests: //p')
        [ "${cases:-0}" -gt 0 ] || { fail "no GoogleTest case discovered"; return 1; }
        result="$result, $cases GoogleTest cases discovered"
      fi
      printf '%-22s ok   %4ss  %s\n' "$name" $(($(date +%s) - start)) "$result"
      return 0
    fi
  fi
  fail "$(tail -n 30 "$dir/$step.log")"
  return 1
}

fail() {
  printf '%-22s FAIL %4ss  %s (logs in %s)\n' "$name" $(($(date +%s) - start)) "$step" "$dir"
  printf '=== %s, %s:\n%s\n' "$name" "$step" "$1" >"$root/$name.fail"
}

# True only when grep read FILE and found no PATTERN: a file it cannot read
# (status 2) is a failure, not an absence.
lacks() {
  grep -q -- "$1" "$2"
  case $? in
    1) return 0 ;;
    0) return 1 ;;
    *) echo "cannot read $2"; return 1 ;;
  esac
}

# After a build: no warning at all, the build type the user gets, and the
# shared object's interface. Called as "checks ... || ...", so set -e does not
# hold here: every step returns on its own failure.
checks() {
  dir=$1
  # Ninja prints a step's output after its "[n/N] ..." line; GoogleTest's own
  # warnings are not ours to fix.
  awk '/^\[[0-9]+\/[0-9]+\] / { step = $0 } /warning:/ && step !~ /googletest/ { print }' \
    "$dir/build.log" >"$dir/warnings.log" || { echo "cannot scan the build log"; return 1; }
  if [ -s "$dir/warnings.log" ]; then
    cat "$dir/warnings.log"
    echo "warnings in the build"
    return 1
  fi
  cached_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt") || return 1
  case $name in
    gcc-unnamed)
      [ "$cached_type" = RelWithDebInfo ] || { echo "default build type: '$cached_type'"; return 1; }
      lacks -Werror "$dir/compile_commands.json" || { echo "-Werror without KELMAR_WERROR"; return 1; } ;;
    gcc-multiconfig)
      lacks '^CMAKE_BUILD_TYPE:' "$dir/CMakeCache.txt" ||
        { echo "a multi-config build got CMAKE_BUILD_TYPE '$cached_type'"; return 1; } ;;
    sdk-environment)
      # No emulator was named, so configure must say so and leave the tests out.
      grep -q 'No emulator for this cross build' "$dir/configure.log" ||
        { echo "configure did not report the missing emulator"; return 1; }
      [ ! -e "$dir/CTestTestfile.cmake" ] || { echo "tests registered without an emulator"; return 1; }
      for t in kelmar_tests kelmar_internal_tests kelmar_fault_tests; do
        [ -x "$dir/tests/$t" ] || { echo "test not built: $t"; return 1; }
      done ;;
    *)
      [ "$cached_type" = "$type" ] || { echo "build type: '$cached_type'"; return 1; } ;;
  esac
  sh "$src/tests/check_exports.sh" readelf "$dir/${config:+$config/}libkelmar_utils.so" "$class" \
    "$machine" "$flags" || return 1
  case $name in
    gcc-unnamed | gcc-Debug | armhf-time64) installs "$dir" || return 1 ;;
  esac
}

# A stripped install into a DESTDIR: the interface survives stripping, and
# kelmar-run finds the library through its RUNPATH, relative to itself, under
# any prefix (gcc-Debug is configured for /opt/kelmar, the others for
# /usr/local).
installs() {
  dir=$1
  destdir=$dir/root
  DESTDIR=$destdir cmake --install "$dir" --strip >/dev/null || { echo "install failed"; return 1; }
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$dir/CMakeCache.txt") || return 1
  lib=$(find "$destdir" -name libkelmar_utils.so)
  tool=$destdir$prefix/bin/kelmar-run
  if [ ! -f "$lib" ] || [ ! -x "$tool" ]; then
    echo "not installed: '$lib', '$tool'"
    return 1
  fi
  sections=$(readelf -S -W "$lib" "$tool") || { echo "readelf failed"; return 1; }
  case $sections in
    *.symtab* | *.debug_info*) echo "--strip left symbols or debugging information"; return 1 ;;
  esac
  sh "$src/tests/check_exports.sh" readelf "$lib" "$class" "$machine" "$flags" || return 1
  dynamic=$(readelf -d -W "$tool") || { echo "readelf failed"; return 1; }
  runpath=$(echo "$dynamic" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  # shellcheck disable=SC2016
  want='$ORIGIN/../lib'
  [ "$runpath" = "$want" ] || { echo "kelmar-run's RUNPATH is '$runpath', not '$want'"; return 1; }
  case $name in
    armhf-*) ;;  # no emulator named here
    *)  # found through its RUNPATH alone
      out=$(env -u LD_LIBRARY_PATH "$tool" -c '/bin/echo installed') &&
        [ "$out" = installed ] || { echo "the installed kelmar-run printed: $out"; return 1; } ;;
  esac
  echo "stripped install: ok, RUNPATH '$runpath'"
}

# A stray-NAME row: configuration NAME's library, with one more source that
# uses the C++ runtime four ways, must fail to link, and the linker must name
# each use. The source comes in from outside (CMake's project include hook),
# so the library is linked by the project's own rules, unchanged.
stray() {
  step=stray
  mkdir -p "$dir/stray"
  cat >"$dir/stray/stray.cpp" <<'END'
#include <typeinfo>
namespace std {
[[noreturn]] void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept;
}
// Kept by "used": a link-time optimiser would drop what no export reaches.
extern "C" {
[[gnu::used]] void* kelmar_stray_new() { return new int(1); }
[[gnu::used]] void kelmar_stray_throw() { throw 1; }
[[gnu::used]] const char* kelmar_stray_typeid() { return typeid(int).name(); }
[[gnu::used]] void kelmar_stray_assert() { std::__glibcxx_assert_fail("f", 1, "g", "h"); }
}
END
  cat >"$dir/stray/stray.cmake" <<'END'
set(kelmar_stray_source ${CMAKE_CURRENT_LIST_DIR}/stray.cpp)
set_source_files_properties(${kelmar_stray_source} PROPERTIES COMPILE_OPTIONS "-fexceptions;-frtti")
cmake_language(DEFER CALL target_sources kelmar_utils_objects PRIVATE ${kelmar_stray_source})
END
  log=$dir/stray.log
  if ! cmake -S "$src" -B "$dir" -G "$generator" -DKELMAR_WERROR=$werror "$@" \
      -DCMAKE_PROJECT_kelmar_utils_INCLUDE="$dir/stray/stray.cmake" -DKELMAR_BUILD_TESTS=OFF \
      -DKELMAR_BUILD_TOOLS=OFF -DKELMAR_BUILD_EXAMPLES=OFF >"$log" 2>&1; then
    fail "$(tail -n 30 "$log")"
    return 1
  fi
  if cmake --build "$dir" --target kelmar_utils -j "${KELMAR_MATRIX_JOBS:-2}" >>"$log" 2>&1; then
    fail "the library linked with a stray use of the C++ runtime"
    return 1
  fi
  for symbol in 'operator new' __cxa_throw 'typeinfo for int' __glibcxx_assert_fail; do
    if ! grep -q "undefined reference to .*$symbol" "$log"; then
      fail "the link did not name $symbol as undefined:
$(grep -E 'undefined|error' "$log" | tail -n 30)"
      return 1
    fi
  done
  printf '%-22s ok   %4ss  %s\n' "$name" $(($(date +%s) - start)) "stray C++ runtime use refused"
}

root=${1:-build/matrix}
case $root in /*) ;; *) root=$src/$root ;; esac

if [ "${KELMAR_MATRIX_ONE:-}" ]; then
  one "$KELMAR_MATRIX_ONE"
  exit
fi

[ $# -gt 1 ] && shift && all=$*
mkdir -p "$root"
rm -f "$root"/*.fail
begin=$(date +%s)
status=0
# On 2 cores, three rows: while one configures or links (one process), the
# other two keep both cores busy; more would only slow each row's suite.
parallel=4
[ "$(nproc 2>/dev/null || echo 1)" -gt 2 ] || parallel=3
# shellcheck disable=SC2086
printf '%s\n' $all | xargs -P "${KELMAR_MATRIX_PARALLEL:-$parallel}" -I{} \
  env KELMAR_MATRIX_ONE={} sh "$src/scripts/build-matrix.sh" "$root" || status=1
for f in "$root"/*.fail; do
  [ -e "$f" ] && cat "$f"
done
echo "matrix: $(printf '%s\n' $all | wc -l) configurations in $(($(date +%s) - begin))s," \
  "$([ $status = 0 ] && echo 'all passed' || echo 'FAILED')"
exit $status
