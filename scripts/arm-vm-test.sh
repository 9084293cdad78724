#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The installed suite on a real ARM kernel, in qemu's emulated ARM machines
# (scripts/vm-test.sh, which also boots the other architectures, does the work):
#   glibc (the default)  the armhf tree on Debian's armhf kernel (-cpu cortex-a15)
#   musl                 the musl-armhf tree on the same kernel
#   arm64                the arm64 tree on Debian's arm64 kernel (-cpu cortex-a57)
# Usage: scripts/arm-vm-test.sh [glibc|musl|arm64]
# Environment: as scripts/vm-test.sh (KELMAR_VM_CACHE, KELMAR_VM_TIMEOUT,
# KELMAR_VM_APPEND, e.g. kpti=0 for arm64, KELMAR_VM_EXTRA, KELMAR_VM_COMMAND).
set -eu
case ${1:-glibc} in
  glibc) target=armhf ;;
  musl) target=musl-armhf ;;
  arm64) target=arm64 ;;
  *) echo "arm-vm-test: unknown mode $1 (glibc, musl or arm64)" >&2; exit 2 ;;
esac
exec "$(dirname "$0")/vm-test.sh" "$target"
