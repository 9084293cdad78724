# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit big-endian PowerPC (GNU C library), tests under
# qemu-ppc; what it shares with the other targets, and how to name a vendor
# SDK's compiler and sysroot, is in linux-gnu-cross.cmake.
# A processor (-mcpu=e500mc, -mcpu=7450) goes in KELMAR_TARGET_FLAGS or in
# CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(kelmar_triplet powerpc-linux-gnu)
set(kelmar_qemu qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
