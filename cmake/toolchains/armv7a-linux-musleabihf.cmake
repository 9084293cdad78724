# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (ARMv7-A, hard float) with musl, tests under
# qemu-arm; what it shares with the other musl targets is in
# musl-cross.cmake. Zig's default for this target is the armhf baseline
# (ARMv7-A, VFPv3-D16, Thumb-2); a processor may be named in CFLAGS/CXXFLAGS
# (-mcpu=cortex-a7).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(kelmar_musl_triple arm-linux-musleabihf)
set(kelmar_musl_arch armhf)
set(kelmar_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
