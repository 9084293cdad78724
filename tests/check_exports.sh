#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Checks the shared object's interface: exactly the five functions exported,
# only C library symbols from the allowed list imported, its SONAME, libc as
# its only dependency, no version definitions, no text relocations, and
# bindings resolved at load time.
# Usage: check_exports.sh READELF LIBRARY [CLASS [MACHINE [FLAGS-PATTERN]]]
set -u
readelf=$1
lib=$2
want_class=${3:-}
want_machine=${4:-}
want_flags=${5:-}
status=0
fail() { echo "FAIL: $*"; status=1; }

# The dynamic symbols, one a line in readelf's columns. On ppc64le readelf
# adds "[<localentry>: 8]" after the visibility of a function with a local
# entry point (and other targets may note theirs there too): dropped, so that
# the section index and the name stay in columns 7 and 8.
symbols=$("$readelf" --dyn-syms -W "$lib" | sed 's/ \[[^]]*\]//')
exported=$(echo "$symbols" |
  awk '$7 != "UND" && $5 != "LOCAL" && $8 != "" && $8 != "Name" && $4 != "SECTION" && $4 != "FILE" { print $4, $8 }' |
  sed 's/@.*//' | sort)
expected="FUNC exec_cat_file
FUNC exec_cmd_argv_with_files_print
FUNC exec_cmd_argv_with_io_print
FUNC exec_cmd_with_files_print
FUNC exec_cmd_with_io_print"
[ "$exported" = "$expected" ] || fail "exports are:
$exported"

# What the library may take from the C library: only re-entrant functions
# (strtok_r, never strtok), whatever compiler, target or flags built it.
# Compilers add memcpy, memmove and memset of their own; _FILE_OFFSET_BITS=64
# and _TIME_BITS=64 bring fopen64, fcntl64, fstat64, __fcntl_time64 and
# __fstat64_time64 (musl's is __fstat_time64; glibc before 2.33, __fxstat64);
# -fstack-protector brings __stack_chk_fail (and on ARM __stack_chk_guard);
# _FORTIFY_SOURCE brings the __NAME_chk form of an allowed NAME; the start
# files bring the weak __cxa_finalize, __gmon_start__ and _ITM_* references.
# environ is also glibc's __environ, and on MIPS, where GNU ld imports every
# name of an object through the global offset table, its weak _environ too.
allowed=" _exit __errno_location clone close dup2 environ __environ _environ execve
  fclose fcntl fcntl64 __fcntl_time64 ferror fileno fopen fopen64 fork fread free fstat
  fstat64 __fstat64_time64 __fstat_time64 __fxstat64 fwrite malloc memcpy memmove memset
  pthread_setcancelstate ptrace sigaction stderr stdin stdout strlen strtok_r syscall
  vsnprintf waitpid
  __stack_chk_fail __stack_chk_guard __cxa_finalize __gmon_start__
  _ITM_deregisterTMCloneTable _ITM_registerTMCloneTable "
allowed=$(echo $allowed)  # one blank between names
imported=$(echo "$symbols" | awk '$7 == "UND" && $8 != "" { print $8 }' | sed 's/@.*//' | sort -u)
# Every build imports from the C library: finding nothing means the columns
# were misread, and nothing would have been checked.
[ -n "$imported" ] || fail "no imported symbols found: readelf's columns were misread"
for symbol in $imported; do
  name=$symbol
  case $name in
    __*_chk) name=${name#__}; name=${name%_chk} ;;
  esac
  case " $allowed " in
    *" $name "*) ;;
    *) fail "imports $symbol, which is not on the allowed list" ;;
  esac
done

dynamic=$("$readelf" -d -W "$lib")
# Only the C library; with -fstack-protector on ARM and AArch64 also glibc's
# dynamic loader, which defines __stack_chk_guard there.
needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case $needed in
  # musl: libc.so is the C library and the dynamic loader in one (the loader,
  # ld-musl-ARCH.so.1, links to it), and defines __stack_chk_guard too.
  "libc.so ") ;;
  "libc.so.6 " | "libc.so.6 ld-linux"*".so."[0-9]" ")
    set -- $needed  # the arguments were read at the start
    [ $# -le 2 ] || fail "NEEDED is: $needed"
    # The loader only for the guard it defines.
    [ $# = 1 ] || echo "$imported" | grep -qx __stack_chk_guard ||
      fail "NEEDED is: $needed, with no __stack_chk_guard to take from the loader" ;;
  *) fail "NEEDED is: $needed" ;;
esac
soname=$(echo "$dynamic" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libkelmar_utils.so" ] || fail "SONAME is: $soname"
echo "$dynamic" | grep -q TEXTREL && fail "has text relocations"
echo "$dynamic" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "not linked with -z now"
"$readelf" -V -W "$lib" | grep -q '.gnu.version_d' && fail "has symbol version definitions"
# RELRO for whatever the loader writes only while relocating. MIPS's global
# offset table is left writable by its ABI, and LLD (Zig's linker) puts it
# outside RELRO; a MIPS object with nothing else of that kind (no
# .init_array, as musl's start files bring none) then has no RELRO segment,
# and needs none.
machine=$("$readelf" -h -W "$lib" | sed -n 's/^ *Machine: *//p')
relro_sections=$("$readelf" -S -W "$lib" | sed 's/^ *\[ *[0-9]*\] *//' |
  awk -v mips="$(case $machine in MIPS*) echo 1 ;; esac)" '
    $1 ~ /^\.(init_array|fini_array|preinit_array|data\.rel\.ro.*|dynamic|got|got\.plt)$/ &&
      !(mips && $1 == ".got") && $7 ~ /W/ { print $1 }')
if [ -n "$relro_sections" ]; then
  "$readelf" -l -W "$lib" | grep -q GNU_RELRO ||
    fail "no RELRO segment, with" $relro_sections
fi

header=$("$readelf" -h -W "$lib")
if [ -n "$want_class" ]; then
  echo "$header" | grep -Eq "Class: +$want_class\$" || fail "ELF class is not $want_class"
fi
if [ -n "$want_machine" ]; then
  echo "$header" | grep -Eq "Machine: +$want_machine\$" || fail "machine is not $want_machine"
fi

if [ -n "$want_flags" ]; then
  echo "$header" | grep -Eq "Flags: .*$want_flags" || fail "ELF flags do not match $want_flags:
$(echo "$header" | grep Flags)"
fi

[ $status = 0 ] && echo "interface of $lib: ok"
exit $status
