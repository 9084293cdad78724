#!/bin/sh
# The system calls of one call, as strace sees them: the parent makes only
# clone and wait4 (and the closes of files it opened), the child one dup2 per
# redirected stream and then execve (descriptor numbers depend on what the
# test inherits, so only the targets are compared). kelmar-run is the caller; its trace
# lines on standard error mark where the call's own work begins and ends.
# Usage: syscall_test.sh TOOL
set -u
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-syscall-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: >in
failures=0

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
    $1 !~ /^set_robust_list/ {
      call = $1; for (i = 2; i <= NF && $i != "="; i++) call = call " " $i
      if (call ~ /^execve/) { print "execve"; exit }
      print call
    }' "$child" | sed 's/^dup2([0-9]*, /dup2(_, /' | tr '\n' ';')
  got_parent=$(awk '
    /^write\(2, "  arg\[/ { calls = ""; next }
    /^write\(2, "EXIT/ { print calls; exit }
    $1 !~ /^---/ { sub(/\(.*/, "", $1); calls = calls $1 ";" }' "$parent")
  if [ "$got_parent" != "$want_parent" ] || [ "$got_child" != "$want_child" ]; then
    failures=$((failures + 1))
    printf 'FAIL: %s\n  parent: %s\n  want:   %s\n  child:  %s\n  want:   %s\n' \
      "$name" "$got_parent" "$want_parent" "$got_child" "$want_child"
  fi
}

check "no redirection" "clone;wait4;" "execve;" -- -- /bin/true
check "output and error shared" "clone;wait4;close;" "dup2(_, 1);dup2(_, 2);execve;" -- \
  -o out -E -- /bin/true
check "three files" "clone;wait4;close;close;close;" "dup2(_, 0);dup2(_, 1);dup2(_, 2);execve;" -- \
  -i in -o out -e err -- /bin/true
check "command line" "clone;wait4;close;" "dup2(_, 1);execve;" -- -o out -c /bin/true

echo "system calls: $((4 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
