# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit x86 (i686, GNU C library), tests under qemu-i386;
# what it shares with the other targets, and how to name a vendor SDK's
# compiler and sysroot, is in linux-gnu-cross.cmake.
# Other flags go in KELMAR_TARGET_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(kelmar_triplet i686-linux-gnu)
set(kelmar_qemu qemu-i386)
# The target's loader searches /etc/ld.so.cache, which qemu-i386 does not
# redirect into the root when the root has none: with the build machine's
# own 32-bit C library installed, the cache names it, the test programs load
# it beside the root's loader, and every child then hangs. A search path of
# the root's library directory comes before the cache.
set(kelmar_qemu_root_library_path ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
