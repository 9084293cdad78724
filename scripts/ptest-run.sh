#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The installed suite, run as on a device: builds and installs it
# (scripts/ptest-root.sh), copies the installed root to a fresh directory
# away from the build tree, checks that the test programs find the library
# through their own relative RUNPATH, then runs run-ptest from yet another
# directory. armhf, arm64 and s390x run under qemu-user (qemu-arm,
# qemu-aarch64, qemu-s390x) with that root as its -L root.
# Natively it then stops run-ptest by signals while a test program runs,
# under dash and under busybox sh (busybox-static): nothing may be left.
# Usage: scripts/ptest-run.sh native|armhf|arm64|s390x
set -eu
cd "$(dirname "$0")/.."
target=${1:?usage: ptest-run.sh native|armhf|arm64|s390x}
case $target in
  native) qemu= ;;
  armhf) qemu="qemu-arm" ;;
  arm64) qemu="qemu-aarch64" ;;
  s390x) qemu="qemu-s390x" ;;
  *) echo "ptest-run.sh: unknown target $target" >&2; exit 2 ;;
esac
start=$(date +%s)
scripts/ptest-root.sh "$target"
built=$PWD/build/ptest-$target/root
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-ptest-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -a "$built" "$work/root"
ptest=$work/root/usr/lib/kelmar-utils/ptest
ready=$(date +%s)

for program in "$ptest"/kelmar_*tests; do
  runpath=$(readelf -d -W "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  # shellcheck disable=SC2016
  want='$ORIGIN/../..'
  # The fault tests link the copy of the library whose child is forked,
  # installed beside them.
  # shellcheck disable=SC2016
  case $program in */kelmar_fault_tests) want='$ORIGIN:$ORIGIN/../..' ;; esac
  if [ "$runpath" != "$want" ]; then
    echo "FAIL: $program has RUNPATH [$runpath], want [$want]"
    exit 1
  fi
done

mkdir "$work/elsewhere"
cd "$work/elsewhere"
if [ -n "$qemu" ]; then
  qemu=$(command -v "$qemu")
  KELMAR_EMULATOR="env G_SLICE=always-malloc $qemu -L $work/root"
  export KELMAR_EMULATOR
fi
status=0
"$ptest/run-ptest" >"$work/ptest.log" 2>&1 || status=$?
# Only the result lines and the summary: the rest is kept for a failure.
if [ "$status" != 0 ]; then
  cat "$work/ptest.log"
else
  sed '/^PASS: /d' "$work/ptest.log"
fi
end=$(date +%s)
passed=$(sed -n '/^PASS: /p' "$work/ptest.log" | wc -l)
echo "ptest $target: $passed PASS lines," \
  "run-ptest exit $status; build and install $((ready - start)) s, run $((end - ready)) s"
[ "$status" = 0 ] && [ "$passed" -gt 0 ] || exit 1
[ "$target" = native ] || exit 0

# run-ptest stopped while a test program runs, under dash and under busybox
# sh with busybox's applets (its timeout among them): by SIGTERM to its
# process group (as a harness stops it) or to it alone, its temporary
# directory is gone; by SIGKILL to the group (ptest-runner's timeout) only
# the directory may stay. No test program may outlive it in any case.
busybox=$(command -v busybox) || { echo "FAIL: no busybox here (apt-get install busybox-static)"; exit 1; }
mkdir "$work/busybox"
"$busybox" --install -s "$work/busybox"
# programs: the test programs of this tree still running, by process id.
programs() {
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    case $exe in "$ptest"/kelmar_*) echo "${proc#/proc/}" ;; esac
  done
}
# stopped NAME PATH SIGNAL group|alone SHELL...: fails the script unless
# run-ptest, run by SHELL with PATH, stopped as it should.
setsid=$(command -v setsid)
env=$(command -v env)
stopped() {
  name=$1 path=$2 signal=$3 whom=$4
  shift 4
  what="$name, SIG$signal to the group"
  [ "$whom" = alone ] && what="$name, SIG$signal to run-ptest alone"
  tmp=$work/tmp-$name-$signal-$whom
  mkdir "$tmp"
  # A session (and process group) of its own, with SIGINT at its default
  # (a background command would start with it ignored).
  "$setsid" "$env" --default-signal=INT PATH="$path" TMPDIR="$tmp" "$@" "$ptest/run-ptest" \
    >"$tmp.log" 2>&1 &
  leader=$!
  tries=0
  until [ -n "$(programs)" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { cat "$tmp.log"; echo "FAIL: $what: no test program started"; exit 1; }
    sleep 0.1
  done
  # In run-ptest's process group, or a harness's SIGKILL to it would miss
  # them (GNU timeout, unless --foreground, makes a group of its own).
  for pid in $(programs); do
    group=$(ps -o pgid= -p "$pid" | tr -d ' ')
    [ -z "$group" ] || [ "$group" = "$leader" ] ||
      { echo "FAIL: $name: test program $pid in process group $group, not $leader"; exit 1; }
  done
  if [ "$whom" = group ]; then kill "-$signal" "-$leader"; else kill "-$signal" "$leader"; fi
  status=0
  wait "$leader" 2>/dev/null || status=$?
  case $signal in TERM) want=143 ;; KILL) want=137 ;; esac
  [ "$status" = "$want" ] || { cat "$tmp.log"; echo "FAIL: $what: exit $status, want $want"; exit 1; }
  # busybox timeout's watcher and a killed program take a moment to go.
  tries=0
  while left=$(programs) && [ -n "$left" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 30 ]; then
      # shellcheck disable=SC2086
      kill -KILL $left
      echo "FAIL: $what: test programs left running: $left"
      exit 1
    fi
    sleep 0.1
  done
  if [ "$signal" = TERM ] && [ -n "$(ls -A "$tmp")" ]; then
    echo "FAIL: $what: left in TMPDIR: $(ls -A "$tmp")"
    exit 1
  fi
  rm -rf "$tmp" "$tmp.log"
}
for stop in "TERM group" "TERM alone" "KILL group"; do
  # shellcheck disable=SC2086
  stopped sh "$PATH" $stop sh
  # shellcheck disable=SC2086
  stopped busybox "$work/busybox:$PATH" $stop "$busybox" sh
done
echo "ptest native: run-ptest stopped by signals under sh and busybox sh: nothing left"
