#!/bin/sh
# The installed suite, run as on a device: builds and installs it
# (scripts/ptest-root.sh), copies the installed root to a fresh directory
# away from the build tree, checks that the test programs find the library
# through their own relative RUNPATH, then runs run-ptest from yet another
# directory. armhf runs under qemu-arm with that root as its -L root.
# Usage: scripts/ptest-run.sh native|armhf
set -eu
cd "$(dirname "$0")/.."
target=${1:?usage: ptest-run.sh native|armhf}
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
  if [ "$runpath" != '$ORIGIN/../..' ]; then
    echo "FAIL: $program has RUNPATH [$runpath], want [\$ORIGIN/../..]"
    exit 1
  fi
done

mkdir "$work/elsewhere"
cd "$work/elsewhere"
if [ "$target" = armhf ]; then
  qemu=$(command -v qemu-arm)
  KELMAR_EMULATOR="env G_SLICE=always-malloc $qemu -L $work/root"
  export KELMAR_EMULATOR
fi
status=0
"$ptest/run-ptest" >"$work/ptest.log" 2>&1 || status=$?
# Only the result lines and the summary: the rest is kept for a failure.
if [ "$status" != 0 ]; then
  cat "$work/ptest.log"
else
  grep -v '^PASS: ' "$work/ptest.log" || true
fi
end=$(date +%s)
echo "ptest $target: $(grep -c '^PASS: ' "$work/ptest.log") PASS lines, run-ptest exit $status;" \
  "build and install $((ready - start)) s, run $((end - ready)) s"
[ "$status" = 0 ]
