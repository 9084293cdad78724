# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for IBM Z (s390x, big endian, GNU C library), tests under
# qemu-s390x; what it shares with the other targets, and how to name a vendor
# SDK's compiler and sysroot, is in linux-gnu-cross.cmake.
# Other flags go in KELMAR_TARGET_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(kelmar_triplet s390x-linux-gnu)
set(kelmar_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
