# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (ARMv7-A, hard float, GNU C library).
#
# As it stands it uses Debian's cross compilers (g++-arm-linux-gnueabihf),
# which know their own target root. For a vendor SDK, name its compiler
# prefix and its sysroot:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armv7a-linux-gnueabihf.cmake \
#         -DKELMAR_CROSS_PREFIX=/opt/sdk/bin/arm-vendor-linux-gnueabihf- \
#         -DKELMAR_SYSROOT=/opt/sdk/sysroots/cortexa7 ...
# The processor may also come from CFLAGS/CXXFLAGS in the environment (as an
# SDK's environment script sets them) or from KELMAR_ARM_FLAGS.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(KELMAR_CROSS_PREFIX "arm-linux-gnueabihf-" CACHE STRING
    "Prefix (with any directory) of the cross compiler, as in PREFIXgcc")
set(KELMAR_SYSROOT "" CACHE PATH
    "The target's root file system; empty for a compiler that knows its own")
set(KELMAR_ARM_FLAGS "" CACHE STRING
    "Code generation flags for the target processor; empty: ours, unless the flags name one")
# try_compile projects read the toolchain file again: hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMAR_CROSS_PREFIX KELMAR_SYSROOT
     KELMAR_ARM_FLAGS)

set(CMAKE_C_COMPILER "${KELMAR_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${KELMAR_CROSS_PREFIX}g++")

# Our defaults only when nobody named an architecture or a processor: added
# beside an SDK's -mcpu they would conflict (and mean two different targets).
set(kelmar_given_flags "$ENV{CFLAGS} $ENV{CXXFLAGS} ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
if(KELMAR_ARM_FLAGS)
  set(kelmar_arm_flags "${KELMAR_ARM_FLAGS}")
elseif(kelmar_given_flags MATCHES "(^| )-m(arch|cpu)=")
  set(kelmar_arm_flags "")
else()
  set(kelmar_arm_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
endif()
set(CMAKE_C_FLAGS_INIT "${kelmar_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${kelmar_arm_flags}")

if(KELMAR_SYSROOT)
  set(CMAKE_SYSROOT "${KELMAR_SYSROOT}")
  set(kelmar_target_root "${KELMAR_SYSROOT}")
else()
  set(kelmar_target_root "/usr/arm-linux-gnueabihf")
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

# Tests and examples run on the build machine through user-mode emulation,
# with the target's dynamic linker and libraries taken from its root.
# G_SLICE=always-malloc: qemu's translator allocates through GLib's slice
# allocator, whose lock a forked child of a multithreaded guest can inherit
# held (the child then hangs inside qemu before it reaches execve).
# An emulator named on the command line wins.
find_program(KELMAR_QEMU_ARM qemu-arm)
if(KELMAR_QEMU_ARM AND NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "env;G_SLICE=always-malloc;${KELMAR_QEMU_ARM};-L;${kelmar_target_root}")
endif()
