# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Build for x86_64 with musl: Zig 0.11's clang and libc++ over Debian's musl
# (musl-dev), as scripts/musl-tools.sh sets them up in build/tools/musl.
# The programs run on the build machine through musl's own dynamic loader
# (Debian's musl package puts it in /lib), named as the emulator so that
# ctest never starts them without it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

get_filename_component(kelmar_musl_default "${CMAKE_CURRENT_LIST_DIR}/../../build/tools/musl"
                       ABSOLUTE)
set(KELMAR_MUSL_TOOLS "${kelmar_musl_default}" CACHE PATH
    "Where scripts/musl-tools.sh put the compilers")
# try_compile projects read the toolchain file again: hand them the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMAR_MUSL_TOOLS)
include(${CMAKE_CURRENT_LIST_DIR}/musl-messages.cmake)
set(kelmar_musl_prefix "${KELMAR_MUSL_TOOLS}/bin/x86_64-linux-musl-")
if(NOT EXISTS "${kelmar_musl_prefix}c++")
  kelmar_musl_missing("No musl compiler in ${KELMAR_MUSL_TOOLS}/bin: run scripts/musl-tools.sh "
                      "(it needs npm and Debian's musl-dev), or name its directory with "
                      "-DKELMAR_MUSL_TOOLS=...")
endif()
kelmar_musl_note(x86_64-linux-musl)
set(CMAKE_C_COMPILER "${kelmar_musl_prefix}cc")
set(CMAKE_CXX_COMPILER "${kelmar_musl_prefix}c++")
set(CMAKE_AR "${kelmar_musl_prefix}ar" CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB "${kelmar_musl_prefix}ranlib" CACHE FILEPATH "Archive indexer")
# GNU readelf reads any target's ELF, and spells out the ARM header flags
# that the interface check matches (llvm-readelf, found beside clang, does not).
find_program(CMAKE_READELF readelf)

# The build machine's libraries and packages are glibc's: find none of them.
list(APPEND CMAKE_FIND_ROOT_PATH "${KELMAR_MUSL_TOOLS}/x86_64-linux-musl")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An emulator named on the command line wins.
find_program(KELMAR_MUSL_LOADER ld-musl-x86_64.so.1 PATHS /lib NO_DEFAULT_PATH)
if(KELMAR_MUSL_LOADER AND NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KELMAR_MUSL_LOADER}")
endif()
