#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The code of the child that borrows the caller's memory calls no function:
# no C library wrapper (errno, locks), no sanitizer or profiler hook, no
# accessor left out of line at -O0. Read from the built object's own
# disassembly, so that it holds for this build's compiler and flags: every
# call, and every jump that leaves the function, fails the check.
# Usage: check_child_code.sh OBJDUMP LIBRARY
set -u
objdump=$1 lib=$2
symbol=_ZN6kelmar12_GLOBAL__N_19run_childEPv
body=$("$objdump" -d --no-show-raw-insn "$lib" | awk -v s="<$symbol>:" '
  index($0, s) { on = 1; next }
  on && /^$/ { exit }
  on { print }')
if [ -z "$body" ]; then
  echo "FAIL: no $symbol in $lib (stripped, or the child is not built on this architecture)"
  exit 1
fi
# x86-64: call, jmp; ARM: bl, blx, b, bx to a symbol; AArch64: bl, blr, br, b.
calls=$(printf '%s\n' "$body" | awk -v s="$symbol" '
  {
    op = $2
    if (op ~ /^(call|callq|bl|blx|blr|br)$/ || (op ~ /^(bl|blx)(eq|ne|cs|cc|mi|pl|hi|ls|ge|lt|gt|le)?$/)) { print; next }
    if (op ~ /^(jmp|jmpq|b|b\..*|bx|b(eq|ne|cs|cc|mi|pl|hi|ls|ge|lt|gt|le)(\.w|\.n)?|b(\.w|\.n)|cbz|cbnz)$/) {
      if ($0 ~ /</ && index($0, "<" s) == 0) print   # a jump to another symbol
      else if ($0 !~ /</ && op ~ /^(jmp|jmpq|bx)$/ && $0 !~ /bx[ \t]+lr/) print   # through a register
    }
  }')
if [ -n "$calls" ]; then
  echo "FAIL: the child's code leaves its function:"
  printf '%s\n' "$calls"
  exit 1
fi
echo "child code: $(printf '%s\n' "$body" | wc -l) instructions, no call and no jump out"
