#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The caller-size benchmark on a real kernel of another architecture: builds
# it for the target (Release), and boots it in that target's emulated machine
# (scripts/vm-test.sh) in place of the suite. Under emulation only the ratios
# mean anything: every instruction costs what the emulator makes of it.
# On arm64 the guest's kernel runs with kpti=0: with the page-table
# isolation each emulated system call costs several times as much, which
# would weigh on the library and vfork (the fewest calls) more than on
# posix_spawn.
# The old fork child stays out by default: in a guest of 512 MiB its
# copy-on-write faults after a call from a 256 MiB caller would need 256 MiB
# more.
# Usage: bench/vm-bench.sh armhf|arm64 [caller_size_bench's arguments]
# (default: --sizes=0,64,256 --threads=0,4 --runs=7 --rounds=100
#  --contenders=posix_spawn,vfork). The whole console is in
# build/vm-TARGET/console.log, the benchmark's output in
# build/vm-TARGET/bench.md.
set -eu
cd "$(dirname "$0")/.."
target=${1:?usage: bench/vm-bench.sh armhf|arm64 [arguments]}
shift
case $target in
  armhf) append= ;;
  arm64) append=kpti=0 ;;
  *) echo "vm-bench: unknown target '$target' (armhf or arm64)" >&2; exit 2 ;;
esac
[ $# -gt 0 ] || set -- --sizes=0,64,256 --threads=0,4 --runs=7 --rounds=100 \
  --contenders=posix_spawn,vfork

build=$PWD/build/bench-$target
mkdir -p "$build"
cmake --preset "$target" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELMAR_BUILD_BENCH=ON \
  -DKELMAR_BUILD_TESTS=OFF -DKELMAR_BUILD_EXAMPLES=OFF -DKELMAR_BUILD_TOOLS=OFF \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target caller_size_bench \
  >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; exit 1; }

# What goes into the initramfs beside the suite's tree: the program, the
# library it was linked with, and a runner that marks where its output is.
extra=$build/vm-extra
guest=/usr/lib/kelmar-utils/bench
rm -rf "$extra"
mkdir -p "$extra$guest"
cp "$build/bench/caller_size_bench" "$build"/libkelmar_utils.so* "$extra$guest/"
cat >"$extra$guest/run" <<EOF
#!/bin/sh
echo "kelmar-vm: bench begins"
LD_LIBRARY_PATH=$guest $guest/caller_size_bench $*
status=\$?
echo "kelmar-vm: bench ends"
exit \$status
EOF
chmod 755 "$extra$guest/run"

KELMAR_VM_EXTRA=$extra KELMAR_VM_COMMAND=$guest/run KELMAR_VM_APPEND=$append \
  KELMAR_VM_TIMEOUT=${KELMAR_VM_TIMEOUT:-3600} scripts/vm-test.sh "$target"
vm=$PWD/build/vm-$target
sed -n '/^kelmar-vm: bench begins$/,/^kelmar-vm: bench ends$/p' "$vm/console.log" >"$vm/bench.md"
awk '/^\| architecture /{on=1} on && /^\|/{print; next} on{exit}' "$vm/bench.md"
