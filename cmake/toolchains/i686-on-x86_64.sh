#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Runs an i686 program of the cross root on this x86-64 kernel, which runs
# i386 code itself: no emulator, so that the child really shares the
# caller's memory and the real kernel's system calls are the ones tested.
# The program names the build machine's loader (/lib/ld-linux.so.2), which
# is absent, or is the build machine's own 32-bit C library (libc6-i386),
# whose loader must not be mixed with the root's libc: the root's loader is
# started with the program as its argument instead, with the root's
# libraries first (its --library-path stands for LD_LIBRARY_PATH, which is
# added after them). A name without a slash is opened in the working
# directory, as qemu-i386 does, and is the program's argv[0].
# The CROSSCOMPILING_EMULATOR of the i686-native preset.
# Usage: i686-on-x86_64.sh PROGRAM [ARGUMENT...]
root=${KELMAR_I686_ROOT:-/usr/i686-linux-gnu}
name=$1
shift
case $name in
  */*) program=$name ;;
  *) program=./$name ;;
esac
exec "$root/lib/ld-linux.so.2" --library-path "$root/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" --argv0 "$name" "$program" "$@"
