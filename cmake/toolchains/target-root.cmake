# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# The target root and its emulator, for every cross toolchain file here
# (through linux-gnu-cross.cmake and musl-cross.cmake). The including file
# has set:
#   kelmar_target_root      the target's root file system;
#   kelmar_qemu             qemu's user-mode emulator for the target;
#   kelmar_qemu_root_library_path  optional: ON to give the target's
#                           programs the root's lib as their library path.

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
