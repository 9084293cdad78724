# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# What every GNU C library cross toolchain file here says, once. The file
# that includes this one names the target first:
#   CMAKE_SYSTEM_PROCESSOR  as CMake spells the processor;
#   kelmar_triplet          Debian's triplet: its compiler prefix and its root
#                           in /usr/<triplet>;
#   kelmar_qemu             qemu's user-mode emulator for the target;
#   kelmar_flags_variable   the cache variable that holds the code generation
#                           flags (KELMAR_TARGET_FLAGS when not named);
#   kelmar_flags            optional: the flags to start from, when the file
#                           works out defaults of its own (armhf);
#   kelmar_qemu_root_library_path  optional: ON to give the target's
#                           programs the root's lib as their library path.
#
# As it stands it uses Debian's cross compilers (g++-<triplet>), which know
# their own target root. For a vendor SDK, name its compiler prefix and its
# sysroot:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/<file>.cmake \
#         -DKELMAR_CROSS_PREFIX=/opt/sdk/bin/<triplet>- \
#         -DKELMAR_SYSROOT=/opt/sdk/sysroots/<board> ...
set(CMAKE_SYSTEM_NAME Linux)
if(NOT kelmar_flags_variable)
  set(kelmar_flags_variable KELMAR_TARGET_FLAGS)
endif()

set(KELMAR_CROSS_PREFIX "${kelmar_triplet}-" CACHE STRING
    "Prefix (with any directory) of the cross compiler, as in PREFIXgcc")
set(KELMAR_SYSROOT "" CACHE PATH
    "The target's root file system; empty for a compiler that knows its own")
set(${kelmar_flags_variable} "" CACHE STRING "Code generation flags for the target processor")
# try_compile projects read the toolchain file again: hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMAR_CROSS_PREFIX KELMAR_SYSROOT
     ${kelmar_flags_variable})

set(CMAKE_C_COMPILER "${KELMAR_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${KELMAR_CROSS_PREFIX}g++")
if(NOT DEFINED kelmar_flags)
  set(kelmar_flags "${${kelmar_flags_variable}}")
endif()
set(CMAKE_C_FLAGS_INIT "${kelmar_flags}")
set(CMAKE_CXX_FLAGS_INIT "${kelmar_flags}")

if(KELMAR_SYSROOT)
  set(CMAKE_SYSROOT "${KELMAR_SYSROOT}")
  set(kelmar_target_root "${KELMAR_SYSROOT}")
else()
  set(kelmar_target_root "/usr/${kelmar_triplet}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/target-root.cmake)
