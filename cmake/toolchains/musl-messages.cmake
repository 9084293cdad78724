# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# What the musl toolchain files say: the error when the compilers are
# missing, and the note before Zig's silent first compile.
# kelmar_musl_missing(MESSAGE...): stops with MESSAGE as the last thing said.
# An error here does not end project(), which still looks for the build
# program and the compilers, finds neither (CMake runs no more commands
# after an error) and adds errors of its own ("unable to find a build
# program corresponding to Ninja") that would bury this one. Naming them
# first, in this scope only, keeps those quiet.
macro(kelmar_musl_missing)
  set(CMAKE_C_COMPILER "${kelmar_musl_prefix}cc")
  set(CMAKE_CXX_COMPILER "${kelmar_musl_prefix}c++")
  if(NOT CMAKE_MAKE_PROGRAM)
    if(CMAKE_GENERATOR MATCHES "Ninja")
      find_program(kelmar_make NAMES ninja-build ninja NO_CACHE)
    else()
      find_program(kelmar_make NAMES gmake make NO_CACHE)
    endif()
    if(kelmar_make)
      set(CMAKE_MAKE_PROGRAM "${kelmar_make}")
    endif()
  endif()
  message(FATAL_ERROR ${ARGN})
endmacro()
# kelmar_musl_note(ZIG_TARGET): says, before the silent part, when Zig has
# yet to compile its runtime for the target (scripts/musl-tools.sh does it
# beforehand, and leaves a marker in Zig's cache; a deleted cache takes it).
function(kelmar_musl_note target)
  get_property(told GLOBAL PROPERTY kelmar_musl_told)
  if(told OR NOT EXISTS "${KELMAR_MUSL_TOOLS}/zig-cache-dir")
    return()
  endif()
  set_property(GLOBAL PROPERTY kelmar_musl_told ON)
  file(STRINGS "${KELMAR_MUSL_TOOLS}/zig-cache-dir" cache LIMIT_COUNT 1)
  if(NOT EXISTS "${cache}/kelmar-ready-${target}")
    message(STATUS "musl: Zig compiles its C runtime and libc++ for ${target} on first use, "
            "into ${cache}: this configure sits silent for about 35 s, and the first link "
            "of a test program takes about 45 s (scripts/musl-tools.sh does it beforehand)")
  endif()
endfunction()
