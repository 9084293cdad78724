# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (ARMv7-A, hard float, GNU C library), tests
# under qemu-arm; what it shares with the other targets, and how to name a
# vendor SDK's compiler and sysroot, is in linux-gnu-cross.cmake.
# The processor may also come from CFLAGS/CXXFLAGS in the environment (as an
# SDK's environment script sets them) or from KELMAR_ARM_FLAGS.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(kelmar_triplet arm-linux-gnueabihf)
set(kelmar_qemu qemu-arm)
set(kelmar_flags_variable KELMAR_ARM_FLAGS)

# Our defaults only when nobody named an architecture or a processor: added
# beside an SDK's -mcpu they would conflict (and mean two different targets).
set(kelmar_given_flags "$ENV{CFLAGS} $ENV{CXXFLAGS} ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
if(KELMAR_ARM_FLAGS)
  set(kelmar_flags "${KELMAR_ARM_FLAGS}")
elseif(kelmar_given_flags MATCHES "(^| )-m(arch|cpu)=")
  set(kelmar_flags "")
else()
  set(kelmar_flags "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
