#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Builds the two parent projects against a kelmar-utils source tree, with no
# GoogleTest to be found, runs their program and installs each into a
# DESTDIR: by default, and with KELMAR_INSTALL=OFF, nothing of ours comes
# along; with KELMAR_INSTALL=ON the library and its development files do,
# our tool and tests never.
# Usage: check_subproject.sh SOURCE_DIR C_COMPILER GENERATOR
set -eu
source=$1
cc=$2
generator=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-subproject-XXXXXX")
trap 'rm -rf "$work"' EXIT

for form in add_subdirectory fetchcontent; do
  build=$work/$form
  if ! cmake -S "$here/$form" -B "$build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
      -DKELMAR_SOURCE_DIR="$source" -DKELMAR_GTEST_SOURCE_DIR="$work/no-googletest" \
      -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/$form.log" 2>&1 ||
    ! cmake --build "$build" --config Release >>"$work/$form.log" 2>&1; then
    cat "$work/$form.log"
    echo "$form: the parent does not build"
    exit 1
  fi
  # A multi-config generator (the parent's own choice) builds into a
  # directory per configuration.
  program=$build/parent
  [ -x "$program" ] || program=$build/Release/parent
  out=$("$program")
  [ "$out" = "parent: 0" ] || { echo "$form: the parent printed: $out"; exit 1; }
  # install_with SETTING: installs the parent with KELMAR_INSTALL at SETTING
  # (default: not given); $out lists what it installed below the prefix.
  install_with() {
    if [ "$1" != default ]; then
      cmake -DKELMAR_INSTALL="$1" "$build" >>"$work/$form.log" 2>&1 ||
        { cat "$work/$form.log"; echo "$form: reconfiguring with KELMAR_INSTALL=$1 failed"; exit 1; }
    fi
    root=$work/$form-root-$1
    DESTDIR=$root cmake --install "$build" --config Release --prefix /usr >/dev/null
    out=$(cd "$root/usr" && find . \( -type f -o -type l \) | LC_ALL=C sort | tr '\n' ' ')
  }
  for setting in default OFF; do
    install_with $setting
    [ "$out" = "./bin/parent " ] ||
      { echo "$form with KELMAR_INSTALL $setting installs: $out"; exit 1; }
  done
  install_with ON
  case $out in
    *kelmar-run* | *ptest* | *kelmar_tests*) echo "$form installs: $out"; exit 1 ;;
  esac
  for f in bin/parent include/kelmar_utils.h share/man/man3/kelmar_utils.3; do
    [ -e "$work/$form-root-ON/usr/$f" ] || { echo "$form does not install $f: $out"; exit 1; }
  done
  [ -n "$(find "$work/$form-root-ON/usr" -name libkelmar_utils.so)" ] ||
    { echo "$form does not install the library: $out"; exit 1; }
  echo "$form: builds without GoogleTest, links kelmar_utils::kelmar_utils, installs nothing" \
    "of ours by default or with KELMAR_INSTALL=OFF, the library alone with KELMAR_INSTALL=ON"
done
