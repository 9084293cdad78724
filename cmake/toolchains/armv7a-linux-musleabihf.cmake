# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (ARMv7-A, hard float) with musl: Zig 0.11's
# clang and libc++ over Debian's armhf musl, as scripts/musl-tools.sh sets
# them up in build/tools/musl. Zig's default for this target is the armhf
# baseline (ARMv7-A, VFPv3-D16, Thumb-2); a processor may be named in
# CFLAGS/CXXFLAGS (-mcpu=cortex-a7).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

get_filename_component(kelmar_musl_default "${CMAKE_CURRENT_LIST_DIR}/../../build/tools/musl"
                       ABSOLUTE)
set(KELMAR_MUSL_TOOLS "${kelmar_musl_default}" CACHE PATH
    "Where scripts/musl-tools.sh put the compilers and Debian's armhf musl")
# try_compile projects read the toolchain file again: hand them the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMAR_MUSL_TOOLS)
include(${CMAKE_CURRENT_LIST_DIR}/musl-messages.cmake)
set(kelmar_musl_prefix "${KELMAR_MUSL_TOOLS}/bin/arm-linux-musleabihf-")
set(kelmar_target_root "${KELMAR_MUSL_TOOLS}/armhf-root")
if(NOT EXISTS "${kelmar_musl_prefix}c++" OR NOT EXISTS "${kelmar_target_root}/lib")
  kelmar_musl_missing("No armhf musl compiler in ${KELMAR_MUSL_TOOLS}: run "
                      "scripts/musl-tools.sh (it needs npm and apt-get), or name its directory "
                      "with -DKELMAR_MUSL_TOOLS=...")
endif()
kelmar_musl_note(arm-linux-musleabihf)
set(CMAKE_C_COMPILER "${kelmar_musl_prefix}cc")
set(CMAKE_CXX_COMPILER "${kelmar_musl_prefix}c++")
set(CMAKE_AR "${kelmar_musl_prefix}ar" CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB "${kelmar_musl_prefix}ranlib" CACHE FILEPATH "Archive indexer")
# GNU readelf reads any target's ELF, and spells out the ARM header flags
# that the interface check matches (llvm-readelf, found beside clang, does not).
find_program(CMAKE_READELF readelf)

list(APPEND CMAKE_FIND_ROOT_PATH "${kelmar_target_root}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and examples run through qemu-arm, with musl's loader and libc.so
# from the target root (G_SLICE=always-malloc as for the glibc build: qemu's
# slice allocator lock can be inherited held by a child forked from a
# multithreaded guest). An emulator named on the command line wins.
find_program(KELMAR_QEMU_ARM qemu-arm)
if(KELMAR_QEMU_ARM AND NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "env;G_SLICE=always-malloc;${KELMAR_QEMU_ARM};-L;${kelmar_target_root}")
endif()
