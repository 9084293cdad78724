# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian MIPS (o32, MIPS32r2, GNU C library),
# tests under qemu-mipsel; what it shares with the other targets, and how to
# name a vendor SDK's compiler and sysroot, is in linux-gnu-cross.cmake.
# A processor (-march=24kc) goes in KELMAR_TARGET_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(kelmar_triplet mipsel-linux-gnu)
set(kelmar_qemu qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
