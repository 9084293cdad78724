# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian MIPS (o32) with musl, as most routers
# run, tests under qemu-mipsel; what it shares with the other musl targets
# is in musl-cross.cmake. Debian's mipsel musl is hard float, as Zig's
# target is; a processor may be named in CFLAGS/CXXFLAGS (-march=24kc).
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(kelmar_musl_triple mipsel-linux-musl)
set(kelmar_musl_arch mipsel)
set(kelmar_qemu qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/musl-cross.cmake)
