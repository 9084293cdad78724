#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The system calls of one call, as strace sees them: the parent makes only
# clone (with CLONE_VM and CLONE_VFORK) and wait4 between blocking every
# signal and restoring its mask (and the closes of files it opened); the child
# reads each signal's disposition (and resets a handled one), makes one dup2
# per redirected stream (dup3 where the kernel has no dup2), restores the mask
# and calls execve (descriptor numbers depend on what the test inherits, so
# only the targets are compared; the run of rt_sigaction calls counts as one).
# kelmar-run is the caller; its trace lines on standard error mark where the
# call's own work begins and ends. The caller's SIGCHLD handler runs in that
# window (the child ends while the call waits), so its delivery and its
# rt_sigreturn are the caller's, not the call's.
# Usage: syscall_test.sh TOOL
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-syscall-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: >in
failures=0

# The machine the tool was built for, from its ELF header (byte order in
# byte 5, e_machine in bytes 18 and 19): AArch64 (183) and RISC-V (243) use
# the kernel's generic system call table, which has no dup2; a redirection
# there is dup3(fd, n, 0). The tool's own machine, not uname's: a 32-bit ARM
# program on an AArch64 kernel makes dup2.
machine=$(od -An -tu1 -j5 -N15 "$tool" |
  awk '{ for (i = 1; i <= NF; i++) b[n++] = $i }
       END { print b[0] == 2 ? b[13] * 256 + b[14] : b[14] * 256 + b[13] }')
case $machine in
  183 | 243) redirect() { echo "dup3(_, $1, 0)"; } ;;
  *) redirect() { echo "dup2(_, $1)"; } ;;
esac

# check NAME WANT_PARENT WANT_CHILD -- TOOL-ARGS...
check() {
  name=$1 want_parent=$2 want_child=$3
  shift 4
  rm -f trace.*
  strace -ff -qq -o trace "$tool" -t "$@" 2>/dev/null
  parent=$(grep -l 'write(2, "EXIT' trace.*)
  # The child is what clone returned; glibc's own fork sets its robust list.
  child=trace.$(sed -n 's/^clone(.*) = \([0-9]*\)$/\1/p' "$parent")
  got_child=$(awk '
    $1 ~ /^rt_sig/ {
      sub(/\(.*/, "", $1)
      if ($1 != last) print $1
      last = $1; next
    }
    $1 !~ /^set_robust_list/ {
      call = $1; for (i = 2; i <= NF && $i != "="; i++) call = call " " $i
      if (call ~ /^execve/) { print "execve"; exit }
      print call; last = call
    }' "$child" | sed 's/^dup\([23]\)([0-9]*, /dup\1(_, /' | tr '\n' ';')
  got_parent=$(awk '
    /^write\(2, "  arg\[/ { calls = ""; next }
    /^write\(2, "EXIT/ { print calls; exit }
    /^clone\(/ { flags = $0; sub(/.*flags=/, "", flags); sub(/[,)].*/, "", flags)
      calls = calls "clone(" flags ");"; next }
    $1 !~ /^(---|rt_sigreturn)/ { sub(/\(.*/, "", $1); calls = calls $1 ";" }' "$parent")
  if [ "$got_parent" != "$want_parent" ] || [ "$got_child" != "$want_child" ]; then
    failures=$((failures + 1))
    printf 'FAIL: %s\n  parent: %s\n  want:   %s\n  child:  %s\n  want:   %s\n' \
      "$name" "$got_parent" "$want_parent" "$got_child" "$want_child"
  fi
}

# The child borrows the caller's memory until its execve.
mask="rt_sigprocmask;clone(CLONE_VM|CLONE_VFORK|SIGCHLD);rt_sigprocmask;wait4;"
check "no redirection" "$mask" "rt_sigaction;rt_sigprocmask;execve;" -- -- /bin/true
check "output and error shared" "${mask}close;" \
  "rt_sigaction;$(redirect 1);$(redirect 2);rt_sigprocmask;execve;" -- -o out -E -- /bin/true
check "three files" "${mask}close;close;close;" \
  "rt_sigaction;$(redirect 0);$(redirect 1);$(redirect 2);rt_sigprocmask;execve;" -- \
  -i in -o out -e err -- /bin/true
check "command line" "${mask}close;" "rt_sigaction;$(redirect 1);rt_sigprocmask;execve;" -- \
  -o out -c /bin/true

echo "system calls: $((4 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
