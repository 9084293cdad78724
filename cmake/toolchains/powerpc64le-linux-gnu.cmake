# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit little-endian PowerPC (ELFv2, POWER8 and later, GNU C
# library), tests under qemu-ppc64le; what it shares with the other targets,
# and how to name a vendor SDK's compiler and sysroot, is in
# linux-gnu-cross.cmake.
# Other flags go in KELMAR_TARGET_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(kelmar_triplet powerpc64le-linux-gnu)
set(kelmar_qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
