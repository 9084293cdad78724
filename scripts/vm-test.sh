#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The installed suite on a real kernel of another architecture: boots
# Debian's kernel for it in one of qemu's emulated machines from an initramfs
# that holds busybox, the target's runtime and our installed tree with its
# ptest directory; /init runs run-ptest and powers off.
# The targets (each the scripts/ptest-root.sh target of the same name):
#   armhf       Debian's armmp-lpae kernel, -M virt -cpu cortex-a15 (ARMv7-A)
#   musl-armhf  the same kernel and machine, the musl-armhf tree with Debian's
#               armhf musl loader (scripts/musl-tools.sh, run first when its
#               compilers are missing)
#   arm64       Debian's arm64 kernel, -M virt -cpu cortex-a57 (AArch64)
#   s390x       Debian's s390x kernel, -M s390-ccw-virtio: big-endian
# Each with -smp 2 -m 512. The glibc targets also get Debian's strace,
# binutils' readelf and mandoc for that architecture, with the libraries they
# need, so that the system-call check, the interface check and the manual
# pages' lint run in the guest too; the musl tree has no glibc for them.
# qemu-user runs a child that shares the caller's memory as a plain fork and
# delivers signals its own way: only here does the library meet that
# architecture's kernel. /init asks for the tests that change system-wide
# settings (KELMAR_TEST_STRICT_OVERCOMMIT=1), and fails the run when the
# overcommit settings differ afterwards.
# Fails when a test failed, the guest hung, or its summary line is missing.
# Usage: scripts/vm-test.sh armhf|musl-armhf|arm64|s390x
# Environment:
#   KELMAR_VM_CACHE    downloaded packages, one directory per Debian
#                      architecture (default ~/.cache/kelmar-utils/vm, kept
#                      between runs and clones; delete it for a newer kernel)
#   KELMAR_VM_TIMEOUT  seconds for the whole boot (default 900)
#   KELMAR_VM_APPEND   more kernel arguments, e.g. kpti=0 on arm64 (without
#                      the page-table isolation the emulated system calls
#                      cost far less, which a benchmark wants)
#   KELMAR_VM_EXTRA    a directory whose contents go into the initramfs too
#   KELMAR_VM_COMMAND  what /init runs instead of run-ptest (a path in the
#                      guest, with its arguments); its exit status is the verdict
set -eu
cd "$(dirname "$0")/.."
target=${1:-}
tools=yes
case $target in
  armhf | musl-armhf)
    arch=armhf flavour=armmp-lpae triplet=arm-linux-gnueabihf user=qemu-arm
    set -- qemu-system-arm -M virt -cpu cortex-a15
    console=console=ttyAMA0
    [ "$target" = armhf ] || tools=no ;;
  arm64)
    arch=arm64 flavour=arm64 triplet=aarch64-linux-gnu user=qemu-aarch64
    set -- qemu-system-aarch64 -M virt -cpu cortex-a57
    console=console=ttyAMA0 ;;
  s390x)
    # The SCLP console is the default one there.
    arch=s390x flavour=s390x triplet=s390x-linux-gnu user=qemu-s390x
    set -- qemu-system-s390x -M s390-ccw-virtio
    console= ;;
  *) echo "vm-test: unknown target '$target' (armhf, musl-armhf, arm64 or s390x)" >&2; exit 2 ;;
esac
vm=$PWD/build/vm-$target
start=$(date +%s)
# One kernel and busybox for all targets of one architecture.
cache=${KELMAR_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelmar-utils/vm}/$arch
mkdir -p "$cache" "$vm"

# The packages for $arch, through an apt configuration of our own: the
# host's dpkg architectures and package lists stay as they are.
# fetch WHAT PACKAGE...: downloads them, unpacks them all into $cache/WHAT.
apt="-o APT::Architecture=$arch -o APT::Architectures::=$arch
  -o Dir::State::Lists=$cache/lists -o Dir::Cache=$cache/apt
  -o Dir::State::status=/dev/null -o APT::Sandbox::User=root"
updated=no
update() {
  [ "$updated" = yes ] && return
  mkdir -p "$cache/lists/partial" "$cache/apt/archives/partial"
  # shellcheck disable=SC2086
  apt-get $apt -qq update
  updated=yes
}
fetch() {
  what=$1
  shift
  update
  rm -rf "$cache/debs" "${cache:?}/$what"
  mkdir -p "$cache/debs" "$cache/apt/archives/partial"
  # shellcheck disable=SC2086
  (cd "$cache/debs" && apt-get $apt -qq download "$@")
  for deb in "$cache/debs/"*.deb; do dpkg-deb -x "$deb" "$cache/$what"; done
  rm -rf "$cache/debs" "$cache/apt"
}
if [ ! -s "$cache/vmlinuz" ] || [ ! -s "$cache/busybox" ]; then
  update
  # The versioned kernel package changes name often; the meta-package names it.
  # shellcheck disable=SC2086
  kernel=$(apt-cache $apt depends "linux-image-$flavour" |
    sed -n "s/^ *Depends: \(linux-image-[0-9].*-$flavour\)\$/\1/p" | head -n 1)
  [ -n "$kernel" ] || { echo "vm-test: no kernel behind linux-image-$flavour" >&2; exit 1; }
  fetch x "$kernel" busybox-static
  cp "$cache/x/boot/vmlinuz-"*"-$flavour" "$cache/vmlinuz"
  cp "$cache/x/bin/busybox" "$cache/busybox"
  echo "$kernel" >"$cache/kernel-package"
  rm -rf "$cache/x"
fi
if [ "$tools" = yes ] && [ ! -x "$cache/tools/usr/bin/strace" ]; then
  fetch tools strace "binutils-$triplet" libbinutils libctf-nobfd0 zlib1g libzstd1 mandoc
fi

# The installed tree and its C library, as qemu-user runs them too.
if [ "$target" = musl-armhf ] && [ ! -x build/tools/musl/bin/arm-linux-musleabihf-c++ ]; then
  scripts/musl-tools.sh >/dev/null
fi
scripts/ptest-root.sh "$target"
root=$PWD/build/ptest-$target/root
built=$(date +%s)

initramfs=$vm/initramfs
rm -rf "$initramfs"
cp -a "$root" "$initramfs"
top=$PWD
cd "$initramfs"
mkdir -p bin sbin usr/bin usr/sbin etc proc sys dev tmp root
cp "$cache/busybox" bin/busybox
chmod 755 bin/busybox
# The applet links busybox itself reports (the target's binary, under qemu-user).
for applet in $("$user" bin/busybox --list-full); do
  [ -e "$applet" ] || ln -s /bin/busybox "$applet"
done
if [ "$tools" = yes ]; then
  cp "$cache/tools/usr/bin/strace" "$cache/tools/usr/bin/mandoc" usr/bin/
  cp "$cache/tools/usr/bin/$triplet-readelf" usr/bin/readelf
  # What they need beyond the C library, from the packages fetched with them.
  todo="usr/bin/strace usr/bin/mandoc usr/bin/readelf"
  while [ -n "$todo" ]; do
    next=
    for program in $todo; do
      for so in $(readelf -d -W "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        [ -e "lib/$so" ] || [ -e "lib/$triplet/$so" ] && continue
        from=
        for dir in lib usr/lib; do
          [ -e "$cache/tools/$dir/$triplet/$so" ] && from=$cache/tools/$dir/$triplet/$so
        done
        [ -n "$from" ] || { echo "vm-test: no $so for $program among the packages" >&2; exit 1; }
        cp -L "$from" "lib/$triplet/$so"
        next="$next lib/$triplet/$so"
      done
    done
    todo=$next
  done
fi
if [ -n "${KELMAR_VM_EXTRA:-}" ]; then
  cp -a "$KELMAR_VM_EXTRA/." .
fi
printf 'root:x:0:0:root:/root:/bin/sh\n' >etc/passwd
printf 'root:x:0:\n' >etc/group
# The console before devtmpfs is mounted; /init reopens it anyway.
mknod -m 600 dev/console c 5 1 2>/dev/null || true
command=${KELMAR_VM_COMMAND:-/usr/lib/kelmar-utils/ptest/run-ptest}
{
  cat <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
exec </dev/console >/dev/console 2>&1
echo "kelmar-vm: Linux $(uname -r) $(uname -m), $(grep -c ^processor /proc/cpuinfo) CPUs"
echo "kelmar-vm: kernel arguments: $(cat /proc/cmdline)"
# Whether arm64's page-table isolation is on (kpti=0 turns it off).
dmesg | grep -i 'page table isolation' | sed 's/^\[[ 0-9.]*\] /kelmar-vm: /'
overcommit() { echo $(cat /proc/sys/vm/overcommit_memory /proc/sys/vm/overcommit_ratio /proc/sys/vm/overcommit_kbytes); }
before=$(overcommit)
KELMAR_TEST_STRICT_OVERCOMMIT=1
export KELMAR_TEST_STRICT_OVERCOMMIT
start=$(date +%s)
EOF
  echo "$command"
  cat <<'EOF'
status=$?
after=$(overcommit)
[ "$after" = "$before" ] ||
  echo "FAIL: overcommit settings left as $after (memory, ratio, kbytes), were $before"
echo "kelmar-vm: run-ptest exit $status after $(($(date +%s) - start)) s"
poweroff -f
EOF
} >init
chmod 755 init
find . | cpio -o -H newc --quiet | gzip -1 >"$vm/initramfs.cpio.gz"
cd "$top"
packed=$(date +%s)

# qemu exits 0 after any poweroff, so the verdict comes from the console.
log=$vm/console.log
status=0
timeout "${KELMAR_VM_TIMEOUT:-900}" "$@" -smp 2 -m 512 \
  -nic none -kernel "$cache/vmlinuz" -initrd "$vm/initramfs.cpio.gz" \
  -append "$console panic=-1 quiet${KELMAR_VM_APPEND:+ $KELMAR_VM_APPEND}" \
  -nographic -no-reboot </dev/null >"$vm/console.raw" 2>&1 || status=$?
tr -d '\r' <"$vm/console.raw" >"$log"
end=$(date +%s)
summary=$(sed -n 's/^kelmar-vm: run-ptest exit \([0-9]*\) after .*/\1/p' "$log")
failed=$(grep -c '^FAIL: ' "$log" || true)

grep -E '^(kelmar-vm:|FAIL: |SKIP: |  kelmar-utils ptest:|  [a-z_]*: [0-9]* s$)' "$log" || true
echo "vm-test ($target): $(cat "$cache/kernel-package"); prepare $((built - start)) s," \
  "initramfs $((packed - built)) s, boot and suite $((end - packed)) s; console in $log"
if [ "$status" != 0 ]; then
  echo "vm-test ($target): FAILED: qemu ended with status $status (124: the guest hung)"
  tail -n 30 "$log"
  exit 1
fi
if [ -z "$summary" ]; then
  echo "vm-test ($target): FAILED: the guest printed no summary line"
  tail -n 30 "$log"
  exit 1
fi
if [ "$summary" != 0 ] || [ "$failed" != 0 ]; then
  echo "vm-test ($target): FAILED: run-ptest exit $summary, $failed FAIL lines"
  grep -n -B 30 '^FAIL: ' "$log" | head -n 200
  exit 1
fi
echo "vm-test ($target): passed"
