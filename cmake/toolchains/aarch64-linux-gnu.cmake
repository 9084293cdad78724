# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM (AArch64, GNU C library).
#
# As it stands it uses Debian's cross compilers (g++-aarch64-linux-gnu),
# which know their own target root. For a vendor SDK, name its compiler
# prefix and its sysroot:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DKELMAR_CROSS_PREFIX=/opt/sdk/bin/aarch64-vendor-linux- \
#         -DKELMAR_SYSROOT=/opt/sdk/sysroots/cortexa53 ...
# The compiler's own default (ARMv8-A) serves every AArch64 board; a
# processor may be named in KELMAR_ARM_FLAGS or in CFLAGS/CXXFLAGS.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KELMAR_CROSS_PREFIX "aarch64-linux-gnu-" CACHE STRING
    "Prefix (with any directory) of the cross compiler, as in PREFIXgcc")
set(KELMAR_SYSROOT "" CACHE PATH
    "The target's root file system; empty for a compiler that knows its own")
set(KELMAR_ARM_FLAGS "" CACHE STRING "Code generation flags for the target processor")
# try_compile projects read the toolchain file again: hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMAR_CROSS_PREFIX KELMAR_SYSROOT
     KELMAR_ARM_FLAGS)

set(CMAKE_C_COMPILER "${KELMAR_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${KELMAR_CROSS_PREFIX}g++")
set(CMAKE_C_FLAGS_INIT "${KELMAR_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KELMAR_ARM_FLAGS}")

if(KELMAR_SYSROOT)
  set(CMAKE_SYSROOT "${KELMAR_SYSROOT}")
  set(kelmar_target_root "${KELMAR_SYSROOT}")
else()
  set(kelmar_target_root "/usr/aarch64-linux-gnu")
endif()
# Added to the roots a user named (-DCMAKE_FIND_ROOT_PATH=...), after them;
# only once, as the file is read again for each try_compile.
if(NOT kelmar_target_root IN_LIST CMAKE_FIND_ROOT_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${kelmar_target_root}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and examples run through qemu-aarch64 with the target's loader and
# libraries from its root. G_SLICE=always-malloc, as for armhf: qemu's slice
# allocator lock can be inherited held by a child forked from a
# multithreaded guest, which then hangs before execve.
# An emulator named on the command line wins.
find_program(KELMAR_QEMU_AARCH64 qemu-aarch64)
if(KELMAR_QEMU_AARCH64 AND NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "env;G_SLICE=always-malloc;${KELMAR_QEMU_AARCH64};-L;${kelmar_target_root}")
endif()
