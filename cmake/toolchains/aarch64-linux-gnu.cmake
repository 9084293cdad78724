# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM (AArch64, GNU C library), tests under
# qemu-aarch64; what it shares with the other targets, and how to name a
# vendor SDK's compiler and sysroot, is in linux-gnu-cross.cmake.
# The compiler's own default (ARMv8-A) serves every AArch64 board; a
# processor may be named in KELMAR_ARM_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(kelmar_triplet aarch64-linux-gnu)
set(kelmar_qemu qemu-aarch64)
set(kelmar_flags_variable KELMAR_ARM_FLAGS)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
