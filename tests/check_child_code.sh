#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The code of the child that borrows the caller's memory runs nothing but its
# own: no C library wrapper (errno, locks), no sanitizer or profiler hook, no
# accessor left out of line at -O0, no PLT. Read from the built object's own
# disassembly, so that it holds for this build's compiler and flags. Two
# functions run in the child: its creation trap (clone_vfork, whose one
# call through a register is the call of the child's function) and the child
# (run_child, which calls nothing). In both, every call and every jump that
# leaves the function fails the check, and so, on x86-64, does any access to
# the library's data (%rip-relative), which is how an inline coverage counter
# would write the caller's memory without a call. On i386 the system call
# itself is a call, through the vDSO pointer at %gs:0x10, as glibc and musl
# make theirs: that exact instruction is allowed, and no other. Two kinds of
# the compiler's own helpers, linked into the library and writing only the
# stack they run on, are allowed too: i386's PIC thunk and PowerPC's
# out-of-line register saves.
# Usage: check_child_code.sh OBJDUMP LIBRARY
set -u
objdump=$1 lib=$2
listing=$("$objdump" -d --no-show-raw-insn "$lib") || exit 1
status=0

# Checks every copy of the function whose symbol holds $1 (a compiler may
# clone it: .constprop, .isra); $2 is how many calls through a register each
# must make.
check() {
  marker=$1 indirect_calls=$2
  report=$(printf '%s\n' "$listing" | awk -v marker="$marker" -v want="$indirect_calls" '
    function finish() {
      if (name != "" && indirect != want) {
        printf "%s: %d calls through a register, not %d\n", name, indirect, want
      }
    }
    /^[0-9a-f]+ <.*>:$/ {
      finish()
      name = ""
      if (index($0, marker) != 0) {
        name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
        found++; indirect = 0
      }
      next
    }
    name == "" || $0 !~ /^ +[0-9a-f]+:/ { next }
    {
      line = $0; sub(/^ +[0-9a-f]+:[ \t]*/, "", line)
      op = line; sub(/[ \t].*/, "", op)
      args = ""; if (line ~ /[ \t]/) { args = line; sub(/^[^ \t]+[ \t]+/, "", args) }
      # The symbol a branch names, less its offset: its own is fine.
      target = ""
      if (match(line, /<[^>]*>/)) {
        target = substr(line, RSTART + 1, RLENGTH - 2); sub(/\+0x[0-9a-f]+$/, "", target)
      }
      if (args ~ /\(%rip\)/ && target !~ /run_child/) { print name ": data access: " line; next }
      if (op !~ /^(j|b|call|tail|cbz|cbnz|tbz|tbnz|ret)/) next
      if (op ~ /^(bic|bfi|bfc|bt|bts|btr|btc|bsf|bsr|bswap|bnd|brk|bkpt|break)/) next   # no branches
      # i386 PIC code loads its own address through a thunk of two
      # instructions, the library'"'"'s own, that writes nothing but its return
      # address (on the stack the call runs on).
      if (target ~ /^__x86\.get_pc_thunk\.[a-z]+$/) next
      # PowerPC code at -Os saves and restores registers through libgcc'"'"'s
      # routines, linked into the library itself, which touch only the
      # frame they are called for.
      if (target ~ /^_(save|rest)(gpr|fpr)[0-9]*_[0-9]+(_x)?$/) next
      if (target != "") {
        if (target != name && target !~ /^\.L/) print name ": leaves for " target ": " line
        next
      }
      # Through a register, or a return.
      if (op ~ /^(ret|retq)$/ || line ~ /^(bx[ \t]+lr|jr[ \t]+ra|br[ \t]+%r14)$/) next
      if (op ~ /^b[a-z]*lr[+-]?$/ && args == "") next   # PowerPC returns
      if (line ~ /^call[ \t]+\*%gs:0x10$/) next            # i386: the vDSO system call
      if (op ~ /^(call|callq|blx|blr|jalr|bctrl|basr)$/) { indirect++; next }
      print name ": jumps through a register: " line
    }
    END {
      finish()
      if (!found) print "no function named *" marker "* in the object"
    }')
  if [ -n "$report" ]; then
    printf '%s\n' "$report"
    status=1
  fi
}

check 11clone_vfork 1
check 9run_child 0
if [ "$status" -ne 0 ]; then
  echo "FAIL: the child runs code that is not its own, in $lib"
  exit 1
fi
count() { printf '%s\n' "$listing" | awk -v m="$1" '/^[0-9a-f]+ <.*>:$/ { on = index($0, m) != 0; next }
  on && /^ +[0-9a-f]+:/ { n++ } END { print n + 0 }'; }
echo "child code: $(count 11clone_vfork) instructions to create it, $(count 9run_child) in it;" \
  "no call but the child's, no jump out, no data access"
