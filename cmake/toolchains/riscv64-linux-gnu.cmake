# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit RISC-V (RV64GC, lp64d, GNU C library), tests under
# qemu-riscv64; what it shares with the other targets, and how to name a
# vendor SDK's compiler and sysroot, is in linux-gnu-cross.cmake.
# The compiler's own default (rv64gc) is the Linux baseline; other flags go in
# KELMAR_TARGET_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(kelmar_triplet riscv64-linux-gnu)
set(kelmar_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
