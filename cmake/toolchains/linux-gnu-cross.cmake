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
string(MAKE_C_IDENTIFIER "KELMAR_${kelmar_qemu}" kelmar_qemu_variable)
string(TOUPPER "${kelmar_qemu_variable}" kelmar_qemu_variable)
find_program(${kelmar_qemu_variable} ${kelmar_qemu})
if(${kelmar_qemu_variable} AND NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "env;G_SLICE=always-malloc;${${kelmar_qemu_variable}};-L;${kelmar_target_root}")
  if(kelmar_qemu_root_library_path)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR "-E;LD_LIBRARY_PATH=${kelmar_target_root}/lib")
  endif()
endif()
