# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM without hardware floating point (Debian's armel:
# ARMv5TE, soft float, ARM mode, GNU C library), tests under qemu-arm; what it
# shares with the other targets, and how to name a vendor SDK's compiler and
# sysroot, is in linux-gnu-cross.cmake.
# The compiler's default is that baseline; a processor (-mcpu=arm926ej-s,
# -mthumb) goes in KELMAR_ARM_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(kelmar_triplet arm-linux-gnueabi)
set(kelmar_qemu qemu-arm)
set(kelmar_flags_variable KELMAR_ARM_FLAGS)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
