#!/bin/sh
# Builds the two parent projects against a kelmar-utils source tree, with no
# GoogleTest to be found, runs their program and installs each into a
# DESTDIR: the library must come along, our tool and tests must not.
# Usage: check_subproject.sh SOURCE_DIR C_COMPILER GENERATOR
set -eu
source=$1
cc=$2
generator=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kelmar-subproject-XXXXXX)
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
  DESTDIR=$work/$form-root cmake --install "$build" --config Release --prefix /usr >/dev/null
  installed=$(cd "$work/$form-root/usr" && find . \( -type f -o -type l \) | sort | tr '\n' ' ')
  case $installed in
    *kelmar-run* | *ptest* | *kelmar_tests*) echo "$form installs: $installed"; exit 1 ;;
  esac
  for f in bin/parent include/kelmar_utils.h; do
    [ -e "$work/$form-root/usr/$f" ] || { echo "$form does not install $f: $installed"; exit 1; }
  done
  [ -n "$(find "$work/$form-root/usr" -name libkelmar_utils.so)" ] ||
    { echo "$form does not install the library: $installed"; exit 1; }
  echo "$form: builds without GoogleTest, links kelmar_utils::kelmar_utils, installs the library alone"
done
