# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM (AArch64) with musl, tests under qemu-aarch64;
# what it shares with the other musl targets is in musl-cross.cmake. Zig's
# default is ARMv8-A; a processor may be named in CFLAGS/CXXFLAGS
# (-mcpu=cortex-a53).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(kelmar_musl_triple aarch64-linux-musl)
set(kelmar_musl_arch arm64)
set(kelmar_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
