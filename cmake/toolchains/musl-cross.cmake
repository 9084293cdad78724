# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# What every musl cross toolchain file here says, once: Zig 0.11's clang
# and libc++ over Debian's musl for the target, as scripts/musl-tools.sh
# sets them up in build/tools/musl. The file that includes this one names
# the target first:
#   CMAKE_SYSTEM_PROCESSOR  as CMake spells the processor;
#   kelmar_musl_triple      the wrappers' prefix and Zig's target;
#   kelmar_musl_arch        Debian's name of the architecture, whose musl
#                           musl-tools.sh unpacks in build/tools/musl/ARCH-root;
#   kelmar_qemu             qemu's user-mode emulator for the target.
get_filename_component(kelmar_musl_default "${CMAKE_CURRENT_LIST_DIR}/../../build/tools/musl"
                       ABSOLUTE)
set(CMAKE_SYSTEM_NAME Linux)
set(KELMAR_MUSL_TOOLS "${kelmar_musl_default}" CACHE PATH
    "Where scripts/musl-tools.sh put the compilers and Debian's musl")
# try_compile projects read the toolchain file again: hand them the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMAR_MUSL_TOOLS)
include(${CMAKE_CURRENT_LIST_DIR}/musl-messages.cmake)
set(kelmar_musl_prefix "${KELMAR_MUSL_TOOLS}/bin/${kelmar_musl_triple}-")
set(kelmar_target_root "${KELMAR_MUSL_TOOLS}/${kelmar_musl_arch}-root")
if(NOT EXISTS "${kelmar_musl_prefix}c++" OR NOT EXISTS "${kelmar_target_root}/lib")
  kelmar_musl_missing("No ${kelmar_musl_arch} musl compiler in ${KELMAR_MUSL_TOOLS}: run "
                      "scripts/musl-tools.sh (it needs npm and apt-get), or name its directory "
                      "with -DKELMAR_MUSL_TOOLS=...")
endif()
kelmar_musl_note(${kelmar_musl_triple})
set(CMAKE_C_COMPILER "${kelmar_musl_prefix}cc")
set(CMAKE_CXX_COMPILER "${kelmar_musl_prefix}c++")
set(CMAKE_AR "${kelmar_musl_prefix}ar" CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB "${kelmar_musl_prefix}ranlib" CACHE FILEPATH "Archive indexer")
# GNU readelf reads any target's ELF, and spells out the ARM header flags
# that the interface check matches (llvm-readelf, found beside clang, does not).
find_program(CMAKE_READELF readelf)

include(${CMAKE_CURRENT_LIST_DIR}/target-root.cmake)
