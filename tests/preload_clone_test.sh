#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# A clone() preloaded ahead of the C library's never runs during a call: the
# child is made by the library's own trap, so no wrapper but its own runs in a
# child that borrows the caller's memory. The shim notes every call of its
# clone(); the programs started must still run, in each of the call's forms.
# Usage: preload_clone_test.sh TOOL SHIM
set -u
tool=$1 shim=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-preload-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
mark=$work/mark
failures=0
# run NAME WANT_OUTPUT TOOL-ARGS...
run() {
  name=$1 want=$2
  shift 2
  out=$(KELMAR_PRELOAD_MARK=$mark LD_PRELOAD=$shim "$tool" "$@" 2>&1)
  status=$?
  if [ $status -ne 0 ] || [ "$out" != "$want" ]; then
    echo "FAIL: $name: status $status, output '$out'"
    failures=$((failures + 1))
  fi
  if [ -s "$mark" ]; then
    echo "FAIL: $name: the preloaded clone() ran $(wc -l <"$mark") times"
    failures=$((failures + 1))
    : >"$mark"
  fi
}
run "vector form" ran /bin/echo ran
run "command line" ran -c "/bin/echo ran"
run "files" "" -O "$work/out" /bin/echo ran
if [ "$(cat "$work/out" 2>/dev/null)" != ran ]; then
  echo "FAIL: files: the output file holds '$(cat "$work/out" 2>/dev/null)'"
  failures=$((failures + 1))
fi
if [ $failures -eq 0 ]; then
  echo "preloaded clone(): never ran in 3 calls"
fi
[ $failures -eq 0 ]
