#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The installed suite on a real ARM kernel: boots Debian's armhf kernel in
# qemu's emulated ARMv7-A machine (virt, Cortex-A15) from an initramfs that
# holds busybox, the cross toolchain's armhf runtime and our installed tree
# with its ptest directory; /init runs run-ptest and powers off.
# The modes: glibc (the default) has the armhf build with the cross
# toolchain's runtime; musl has the musl-armhf build with Debian's armhf
# musl loader (scripts/musl-tools.sh, run first when its compilers are
# missing). qemu-user runs a child that shares the caller's memory as a
# plain fork and delivers signals its own way: only here do both builds
# meet the kernel's own. /init asks for the tests that change system-wide
# settings (KELMAR_TEST_STRICT_OVERCOMMIT=1), and fails the run when the
# overcommit settings differ afterwards.
# Fails when a test failed, the guest hung, or its summary line is missing.
# Usage: scripts/arm-vm-test.sh [glibc|musl]
# Environment: KELMAR_VM_CACHE (downloaded packages; default
# ~/.cache/kelmar-utils/arm-vm, kept between runs and clones),
# KELMAR_VM_TIMEOUT (seconds for the whole boot, default 900).
set -eu
cd "$(dirname "$0")/.."
mode=${1:-glibc}
case $mode in
  glibc) target=armhf vm=$PWD/build/arm-vm ;;
  musl) target=musl-armhf vm=$PWD/build/arm-vm-musl ;;
  *) echo "arm-vm-test: unknown mode $mode (glibc or musl)" >&2; exit 2 ;;
esac
start=$(date +%s)
# One kernel and busybox for both modes.
cache=${KELMAR_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kelmar-utils/arm-vm}
mkdir -p "$cache" "$vm"

# The kernel and busybox for armhf, through an apt configuration of our own:
# the host's dpkg architectures and package lists stay as they are.
fetch() {
  apt="-o APT::Architecture=armhf -o APT::Architectures::=armhf
    -o Dir::State::Lists=$cache/lists -o Dir::Cache=$cache/apt
    -o Dir::State::status=/dev/null -o APT::Sandbox::User=root"
  mkdir -p "$cache/lists/partial" "$cache/apt/archives/partial" "$cache/debs"
  # shellcheck disable=SC2086
  apt-get $apt -qq update
  # The versioned kernel package changes name often; the meta-package names it.
  # shellcheck disable=SC2086
  kernel=$(apt-cache $apt depends linux-image-armmp-lpae |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*-armmp-lpae\)$/\1/p' | head -n 1)
  [ -n "$kernel" ] || { echo "arm-vm-test: no kernel behind linux-image-armmp-lpae" >&2; exit 1; }
  rm -f "$cache/debs/"*.deb
  # shellcheck disable=SC2086
  (cd "$cache/debs" && apt-get $apt -qq download "$kernel" busybox-static)
  rm -rf "$cache/x"
  for deb in "$cache/debs/"*.deb; do dpkg-deb -x "$deb" "$cache/x"; done
  cp "$cache/x/boot/vmlinuz-"*-armmp-lpae "$cache/vmlinuz"
  cp "$cache/x/bin/busybox" "$cache/busybox"
  echo "$kernel" >"$cache/kernel-package"
  rm -rf "$cache/x" "$cache/debs" "$cache/apt"
}
if [ ! -s "$cache/vmlinuz" ] || [ ! -s "$cache/busybox" ]; then
  fetch
fi

# The installed tree and its C library, as qemu-arm runs them too.
if [ "$mode" = musl ] && [ ! -x build/tools/musl/bin/arm-linux-musleabihf-c++ ]; then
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
# The applet links busybox itself reports (the armhf binary, run by qemu-arm).
for applet in $(qemu-arm bin/busybox --list-full); do
  [ -e "$applet" ] || ln -s /bin/busybox "$applet"
done
printf 'root:x:0:0:root:/root:/bin/sh\n' >etc/passwd
printf 'root:x:0:\n' >etc/group
# The console before devtmpfs is mounted; /init reopens it anyway.
mknod -m 600 dev/console c 5 1 2>/dev/null || true
cat >init <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
exec </dev/console >/dev/console 2>&1
echo "kelmar-vm: Linux $(uname -r) $(uname -m), $(grep -c ^processor /proc/cpuinfo) CPUs"
overcommit() { echo $(cat /proc/sys/vm/overcommit_memory /proc/sys/vm/overcommit_ratio /proc/sys/vm/overcommit_kbytes); }
before=$(overcommit)
KELMAR_TEST_STRICT_OVERCOMMIT=1
export KELMAR_TEST_STRICT_OVERCOMMIT
start=$(date +%s)
/usr/lib/kelmar-utils/ptest/run-ptest
status=$?
after=$(overcommit)
[ "$after" = "$before" ] ||
  echo "FAIL: overcommit settings left as $after (memory, ratio, kbytes), were $before"
echo "kelmar-vm: run-ptest exit $status after $(($(date +%s) - start)) s"
poweroff -f
EOF
chmod 755 init
find . | cpio -o -H newc --quiet | gzip -1 >"$vm/initramfs.cpio.gz"
cd "$top"
packed=$(date +%s)

# qemu exits 0 after any poweroff, so the verdict comes from the console.
log=$vm/console.log
status=0
timeout "${KELMAR_VM_TIMEOUT:-900}" qemu-system-arm -M virt -cpu cortex-a15 -smp 2 -m 512 \
  -nic none -kernel "$cache/vmlinuz" -initrd "$vm/initramfs.cpio.gz" \
  -append 'console=ttyAMA0 panic=-1 quiet' -nographic -no-reboot </dev/null \
  >"$vm/console.raw" 2>&1 || status=$?
tr -d '\r' <"$vm/console.raw" >"$log"
end=$(date +%s)
summary=$(sed -n 's/^kelmar-vm: run-ptest exit \([0-9]*\) after .*/\1/p' "$log")
failed=$(grep -c '^FAIL: ' "$log" || true)

grep -E '^(kelmar-vm:|FAIL: |SKIP: |  kelmar-utils ptest:|  [a-z_]*: [0-9]* s$)' "$log" || true
echo "arm-vm-test ($mode): $(cat "$cache/kernel-package"); prepare $((built - start)) s," \
  "initramfs $((packed - built)) s, boot and suite $((end - packed)) s; console in $log"
if [ "$status" != 0 ]; then
  echo "arm-vm-test ($mode): FAILED: qemu ended with status $status (124: the guest hung)"
  tail -n 30 "$log"
  exit 1
fi
if [ -z "$summary" ]; then
  echo "arm-vm-test ($mode): FAILED: the guest printed no summary line"
  tail -n 30 "$log"
  exit 1
fi
if [ "$summary" != 0 ] || [ "$failed" != 0 ]; then
  echo "arm-vm-test ($mode): FAILED: run-ptest exit $summary, $failed FAIL lines"
  grep -n -B 30 '^FAIL: ' "$log" | head -n 200
  exit 1
fi
echo "arm-vm-test ($mode): passed"
