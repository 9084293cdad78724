#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# kelmar-run as a user runs it: output, exit status and the files it writes.
# Usage: kelmar_run_test.sh TOOL   (a cross build names its emulator in KELMAR_EMULATOR)
set -u
tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-run-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
cases=0

run() { ${KELMAR_EMULATOR:-} "$tool" "$@" >stdout 2>stderr; echo $? >status; }
# expect STATUS STDOUT STDERR-FIRST-LINE -- ARGS...
expect() {
  want_status=$1 want_out=$2 want_err=$3
  shift 4
  cases=$((cases + 1))
  run "$@"
  got_status=$(cat status)
  got_out=$(cat stdout)
  got_err=$(head -n 1 stderr)
  if [ "$got_status" != "$want_status" ] || [ "$got_out" != "$want_out" ] || [ "$got_err" != "$want_err" ]; then
    failures=$((failures + 1))
    printf 'FAIL: kelmar-run %s\n  status %s (want %s)\n  stdout [%s] (want [%s])\n  stderr [%s] (want [%s])\n' \
      "$*" "$got_status" "$want_status" "$got_out" "$want_out" "$got_err" "$want_err"
  fi
}
# file_is PATH CONTENT
file_is() {
  cases=$((cases + 1))
  if [ "$(cat "$1" 2>/dev/null)" != "$2" ]; then
    failures=$((failures + 1))
    printf 'FAIL: %s holds [%s], want [%s]\n' "$1" "$(cat "$1" 2>/dev/null)" "$2"
  fi
}

both='echo out; echo err >&2'
printf 'from-file\n' >in

# fail_unless CONDITION-STATUS MESSAGE: one case, failed with MESSAGE unless
# the condition (an earlier command's status) was 0.
fail_unless() {
  cases=$((cases + 1))
  if [ "$1" != 0 ]; then
    failures=$((failures + 1))
    echo "FAIL: $2"
  fi
}

# The program's own status, as env(1) gives it: its exit status, or 128 +
# the number of the signal that ended it (named, but for SIGPIPE).
# Table: status|stderr|command line (split at blanks, as -c splits it).
while IFS='|' read -r want_status want_err line <&3; do
  expect "$want_status" "" "$want_err" -- -c "$line"
done 3<<'EOF_TABLE'
0||/bin/true
1||/bin/false
3||/bin/sh -c exit${IFS}3
255||/bin/sh -c exit${IFS}255
137|kelmar-run: /bin/sh: Killed|/bin/sh -c kill${IFS}-KILL${IFS}$$
143|kelmar-run: /bin/sh: Terminated|/bin/sh -c kill${IFS}-TERM${IFS}$$
141||/bin/sh -c kill${IFS}-PIPE${IFS}$$
EOF_TABLE
expect 0 "hi" "" -- /bin/echo hi
expect 0 "hi" "" -- -- /bin/echo hi
expect 0 "a b \$HOME" "" -- -c '/bin/echo  a	b $HOME'
expect 3 "" "" -- /bin/sh -c 'exit 3'
expect 137 "" "kelmar-run: /bin/sh: Killed" -- /bin/sh -c 'kill -KILL $$'
# A program stopped and continued on the way still gives its own status.
# Not under qemu-user: it installs its own SIGCHLD handler without
# SA_NOCLDSTOP and holds host signals until the guest takes one, so the
# stop's, the continue's and the end's signals can merge into one there.
if [ -z "${KELMAR_EMULATOR:-}" ]; then
  expect 5 "" "" -- /bin/sh -c '(/bin/sleep 0.3; kill -CONT $$) & kill -STOP $$; exit 5'
else
  echo "kelmar-run: SKIP: a program stopped and continued (the emulator merges SIGCHLDs)"
fi
# A tab before the program, as before any word.
expect 0 "tabbed" "" -- -c '	/bin/echo tabbed'
expect 3 "" "" -- -c '	 /bin/sh -c exit${IFS}3'

# The tool's own failures give 125, with one line that says why.
expect 125 "" "kelmar-run: the command line has more than 15 words" -- \
  -c '/bin/echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
expect 125 "" "kelmar-run: missing: No such file or directory" -- -i missing -- /bin/true
expect 125 "" "kelmar-run: no/such/dir: No such file or directory" -- -o no/such/dir -- /bin/true
expect 125 "" "kelmar-run: no/such/dir: No such file or directory" -- -o no/such/dir -E -- /bin/true
expect 125 "" "kelmar-run: no/such/err: No such file or directory" -- \
  -o made-out -e no/such/err -- /bin/true
file_is made-out ""
expect 125 "" "kelmar-run: no/such/err: No such file or directory" -- -e no/such/err -- /bin/true
expect 125 "" "kelmar-run: .: Is a directory" -- -i in -o . -e err -- /bin/true
expect 0 "got from-file" "" -- -i in -- /bin/sh -c 'read l; echo "got $l"'

# The program path is checked first, as env(1) does: 127 not found, 126 not
# executable, and then nothing is run (no file is opened or created).
expect 127 "" "kelmar-run: /nonexistent/program: No such file or directory" -- \
  -o not-created -- /nonexistent/program
cases=$((cases + 1))
if [ -e not-created ]; then
  failures=$((failures + 1))
  echo "FAIL: a program that is not found still had its output file created"
fi
expect 127 "" "kelmar-run: /nonexistent/program: No such file or directory" -- \
  -c '  /nonexistent/program x'
expect 127 "" "kelmar-run: the command line names no program" -- -c ' 	 '
expect 127 "" "kelmar-run: the program name is empty" -- ''
printf 'echo should not run\n' >not-executable
chmod 644 not-executable
expect 126 "" "kelmar-run: ./not-executable: Permission denied" -- ./not-executable
expect 126 "" "kelmar-run: /tmp: Is a directory" -- -c '/tmp x'
expect 126 "" "kelmar-run: in/x: Not a directory" -- in/x
mkfifo fifo && chmod 755 fifo
expect 126 "" "kelmar-run: ./fifo: Permission denied" -- -o not-created -- ./fifo

# The start of the file is read as execve reads it: a script's "#!" line is
# followed one level (its interpreter is checked as the program is), an ELF
# program's loader is checked, anything else is refused, and nothing is run.
# A "#!" name ends at a blank, tab, newline or NUL (so a CR of a CRLF line
# is part of it), and must end within the first 256 bytes, which the kernel
# reads: a longer one gives ENOEXEC, as a cut name would.
# Table: status|stderr|file name|its whole content (printf format).
while IFS='|' read -r want_status want_err script content <&3; do
  # shellcheck disable=SC2059 # the table's content is a format, for its \t, \r and \n
  printf "$content" >"$script"
  chmod 755 "$script"
  expect "$want_status" "" "$want_err" -- -o not-created -- "./$script"
done 3<<'EOF_TABLE'
127|kelmar-run: ./no-interpreter: interpreter /nonexistent/sh: No such file or directory|no-interpreter|#!/nonexistent/sh\necho ran\n
127|kelmar-run: ./no-newline: interpreter /nonexistent/sh: No such file or directory|no-newline|#!/nonexistent/sh
127|kelmar-run: ./spaced: interpreter /nonexistent/sh: No such file or directory|spaced|#! \t/nonexistent/sh -e\necho ran\n
127|kelmar-run: ./crlf: interpreter /bin/sh^M: No such file or directory|crlf|#!/bin/sh\r\necho ran\n
126|kelmar-run: ./under-a-file: interpreter in/sh: Not a directory|under-a-file|#!in/sh\necho ran\n
126|kelmar-run: ./not-executable-interpreter: interpreter ./in: Permission denied|not-executable-interpreter|#!./in\necho ran\n
126|kelmar-run: ./directory-interpreter: interpreter /tmp: Is a directory|directory-interpreter|#!/tmp -x\necho ran\n
126|kelmar-run: ./names-none: the #! line names no interpreter|names-none|#! \t \necho ran\n
126|kelmar-run: ./just-hash-bang: the #! line names no interpreter|just-hash-bang|#!
126|kelmar-run: ./no-hash-bang: Exec format error|no-hash-bang|echo ran\n
126|kelmar-run: ./empty: Exec format error|empty|
EOF_TABLE
# Lines at the 256-byte edge: `name` is a name of LENGTH characters after
# "#!/", the whole file TAIL after it.
# Table: status|stderr|file name|name length|tail (printf format).
while IFS='|' read -r want_status want_err script length tail <&3; do
  name=/$(printf "%${length}s" '' | tr ' ' a)
  # shellcheck disable=SC2059
  printf "#!%s$tail" "$name" >"$script"
  chmod 755 "$script"
  want_err=$(printf '%s' "$want_err" | sed "s|NAME|$name|")
  expect "$want_status" "" "$want_err" -- -o not-created -- "./$script"
done 3<<'EOF_TABLE'
126|kelmar-run: ./name-300: Exec format error|name-300|300|\necho ran\n
126|kelmar-run: ./name-to-256: Exec format error|name-to-256|253|
126|kelmar-run: ./name-to-256-then-newline: Exec format error|name-to-256-then-newline|253|\n
127|kelmar-run: ./name-to-255: interpreter NAME: No such file or directory|name-to-255|252|
127|kelmar-run: ./name-to-255-then-newline: interpreter NAME: No such file or directory|name-to-255-then-newline|252|\n
EOF_TABLE
# A #! line that reaches byte 256 without a newline, its name ended by a
# blank: the kernel cuts the arguments and runs the interpreter.
printf '#!/bin/true %0250d' 0 >long-arguments
chmod 755 long-arguments
expect 0 "" "" -- ./long-arguments

# put VALUE SIZE: VALUE as SIZE bytes, in the byte order $order (le or be).
put() {
  value=$1 size=$2 out=
  while [ "$size" -gt 0 ]; do
    byte=$(printf '\\%03o' $((value % 256)))
    if [ "$order" = le ]; then out=$out$byte; else out=$byte$out; fi
    value=$((value / 256)) size=$((size - 1))
  done
  # shellcheck disable=SC2059 # octal escapes
  printf "$out"
}
# elf_header CLASS DATA MACHINE TYPE PHENTSIZE PHNUM: an ELF header of that
# class byte (1: 32-bit; anything else is laid out as 64-bit) and data byte
# (2: big-endian; anything else little), its program header table right
# after it. Sets $header and $entry, the sizes of the header and of one
# program header of its class.
elf_header() {
  order=le
  [ "$2" = 2 ] && order=be
  if [ "$1" = 1 ]; then header=52 word=4 entry=32; else header=64 word=8 entry=56; fi
  printf '\177ELF'
  put "$1" 1 && put "$2" 1 && put 1 1 && put 0 9
  put "$4" 2 && put "$3" 2 && put 1 4 && put 0 $word && put $header $word && put 0 $word
  put 0 4 && put $header 2 && put "$5" 2 && put "$6" 2 && put 0 6
}
# program_header TYPE OFFSET FILESZ MEMSZ, in the class of the last header.
program_header() {
  if [ "$word" = 8 ]; then
    put "$1" 4 && put 4 4 && put "$2" 8 && put 0 16 && put "$3" 8 && put "$4" 8 && put 1 8
  else
    put "$1" 4 && put "$2" 4 && put 0 8 && put "$3" 4 && put "$4" 4 && put 4 4 && put 1 4
  fi
}
# elf FILE CLASS DATA MACHINE TYPE PHENTSIZE LOADER: one program header, a
# PT_INTERP naming LOADER, or a PT_LOAD for "-" (a static program); no code,
# since nothing may run it.
elf() {
  {
    elf_header "$2" "$3" "$4" "$5" "$6" 1
    if [ "$7" = - ]; then
      program_header 1 0 0 0
    else
      program_header 3 $((header + entry)) $((${#7} + 1)) $((${#7} + 1))
      printf '%s\000' "$7"
    fi
  } >"$1"
  chmod 755 "$1"
}
# byte_of FILE OFFSET: one byte of a file, in decimal.
byte_of() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
# The kind of ELF program the kernel runs for the tool: the tool's own, or
# under an emulator the host's, which /bin/sh shows (a user-mode emulator
# runs on the host; the tool's own kind runs there only through binfmt_misc).
kind_file=$tool
[ -n "${KELMAR_EMULATOR:-}" ] && kind_file=/bin/sh
own_class=$(byte_of "$kind_file" 4)
own_data=$(byte_of "$kind_file" 5)
if [ "$own_data" = 2 ]; then
  own_machine=$(($(byte_of "$kind_file" 18) * 256 + $(byte_of "$kind_file" 19)))
else
  own_machine=$(($(byte_of "$kind_file" 19) * 256 + $(byte_of "$kind_file" 18)))
fi
own_entry=32
[ "$own_class" = 2 ] && own_entry=56
# Another machine's: 32-bit ARM, the common mistake on a device, or x86-64 on
# ARM (AArch64 runs 32-bit ARM programs itself); IA-64, which no emulator
# runs, where binfmt_misc has handlers (one may take ARM's programs).
if grep -qx enabled /proc/sys/fs/binfmt_misc/status 2>/dev/null &&
  [ "$(ls /proc/sys/fs/binfmt_misc | wc -l)" -gt 2 ]; then
  foreign_class=2 foreign_data=1 foreign_machine=50
elif [ "$own_machine" = 40 ] || [ "$own_machine" = 183 ]; then
  foreign_class=2 foreign_data=1 foreign_machine=62
else
  foreign_class=1 foreign_data=1 foreign_machine=40
fi
other_data=$((3 - own_data)) other_class=$((3 - own_class)) other_entry=$((88 - own_entry))
printf '#!/bin/sh\necho ran\n' >loader-script
printf 'plain text\n' >loader-text
chmod 755 loader-script loader-text
foreign_entry=$((32 + 24 * (foreign_class - 1)))
elf loader-foreign "$foreign_class" "$foreign_data" "$foreign_machine" 3 $foreign_entry -
# ELF programs: another machine's, class or byte order is refused first, as
# the kernel refuses it (unless binfmt_misc takes it); then the loader they
# name is checked as the program is, and must be an ELF file of their kind.
# Table: status|stderr|file|class|data|machine|type|program header size|loader.
loader=/nonexistent/ld-linux-armhf.so.3
format="Exec format error"
# EIO's text is the C library's own: musl's is shorter.
io_error="Input/output error"
grep -aq 'ld-musl' "$tool" && io_error="I/O error"
while IFS='|' read -r want_status want_err file class data machine type phentsize name <&3; do
  elf "$file" "$class" "$data" "$machine" "$type" "$phentsize" "$name"
  expect "$want_status" "" "$want_err" -- -o not-created -- "./$file"
done 3<<EOF_TABLE
127|kelmar-run: ./elf-own: interpreter $loader: No such file or directory|elf-own|$own_class|$own_data|$own_machine|2|$own_entry|$loader
127|kelmar-run: ./elf-own-shared: interpreter $loader: No such file or directory|elf-own-shared|$own_class|$own_data|$own_machine|3|$own_entry|$loader
126|kelmar-run: ./elf-foreign-static: $format|elf-foreign-static|$foreign_class|$foreign_data|$foreign_machine|2|$foreign_entry|-
126|kelmar-run: ./elf-foreign-loader-there: $format|elf-foreign-loader-there|$foreign_class|$foreign_data|$foreign_machine|3|$foreign_entry|/bin/sh
126|kelmar-run: ./elf-foreign-loader-missing: $format|elf-foreign-loader-missing|$foreign_class|$foreign_data|$foreign_machine|3|$foreign_entry|$loader
126|kelmar-run: ./elf-other-order: $format|elf-other-order|$own_class|$other_data|$own_machine|2|$own_entry|$loader
126|kelmar-run: ./elf-other-class: $format|elf-other-class|$other_class|$own_data|$own_machine|2|$other_entry|$loader
126|kelmar-run: ./elf-unknown-class: $format|elf-unknown-class|3|$own_data|$own_machine|2|56|$loader
126|kelmar-run: ./elf-unknown-data: $format|elf-unknown-data|$own_class|3|$own_machine|2|$own_entry|$loader
126|kelmar-run: ./elf-dir-loader: interpreter /tmp: Is a directory|elf-dir-loader|$own_class|$own_data|$own_machine|2|$own_entry|/tmp
126|kelmar-run: ./elf-script-loader: interpreter ./loader-script: $format|elf-script-loader|$own_class|$own_data|$own_machine|3|$own_entry|./loader-script
126|kelmar-run: ./elf-text-loader: interpreter ./loader-text: $format|elf-text-loader|$own_class|$own_data|$own_machine|3|$own_entry|./loader-text
126|kelmar-run: ./elf-foreign-loader: interpreter ./loader-foreign: $format|elf-foreign-loader|$own_class|$own_data|$own_machine|3|$own_entry|./loader-foreign
126|kelmar-run: ./elf-relocatable: $format|elf-relocatable|$own_class|$own_data|$own_machine|1|$own_entry|$loader
126|kelmar-run: ./elf-bad-phentsize: $format|elf-bad-phentsize|$own_class|$own_data|$own_machine|2|$((own_entry + 8))|$loader
EOF_TABLE
# The 32-bit half of a 64-bit kind's pair (i386 on x86-64, ARM on AArch64,
# 32-bit PowerPC on 64-bit) is the kernel's to run or refuse: the tool's
# check lets it through, here to the missing loader it names.
pair_machine=
case $own_class.$own_machine in
  2.62) pair_machine=3 ;;
  2.183) pair_machine=40 ;;
  2.21) pair_machine=20 ;;
esac
if [ -n "$pair_machine" ]; then
  elf elf-pair-32 1 "$own_data" "$pair_machine" 2 32 "$loader"
  expect 127 "" "kelmar-run: ./elf-pair-32: interpreter $loader: No such file or directory" -- \
    -o not-created -- ./elf-pair-32
fi
printf '\177ELF\003\001\001' >elf-bad-class
chmod 755 elf-bad-class
expect 126 "" "kelmar-run: ./elf-bad-class: $format" -- ./elf-bad-class
# Shapes of the program header table and of the PT_INTERP entry, in the
# kernel's own kind, as the kernel reads them: the whole table first (at most
# 64 KiB of it), then the first PT_INTERP, of 2 to PATH_MAX bytes by its
# p_filesz (p_memsz is not looked at), the last a NUL, within the file.
# shaped FILE PHNUM TYPE-BEFORE FILESZ MEMSZ NAME: PHNUM - 1 entries of
# TYPE-BEFORE (0: PT_NULL, 6: PT_PHDR, as real programs start), then a
# PT_INTERP pointing just past the table, then NAME (a printf format).
shaped() {
  {
    elf_header "$own_class" "$own_data" "$own_machine" 2 "$own_entry" "$2"
    if [ "$2" -gt 0 ]; then
      if [ "$3" = 0 ]; then
        head -c $((($2 - 1) * entry)) /dev/zero
      else
        program_header "$3" 0 0 0
      fi
      program_header 3 $((header + $2 * entry)) "$4" "$5"
    fi
    # shellcheck disable=SC2059 # the name is a format, for its \000
    printf "$6"
  } >"$1"
  chmod 755 "$1"
}
# long_name LENGTH: a path of LENGTH bytes under /nonexistent, in short parts.
long_name() {
  name=/nonexistent
  [ $(($1 % 2)) = 1 ] && name=/nonexistentx
  while [ ${#name} -lt "$1" ]; do name=$name/a; done
  printf '%s' "$name"
}
at_bound=$((65536 / own_entry))
name=$loader length=$((${#loader} + 1))
path_max=$(long_name 4095)
over_path_max=$(long_name 4096)
interpreter_missing="interpreter $loader: No such file or directory"
# Table: status|stderr|file|entries|type before|p_filesz|p_memsz|name.
while IFS='|' read -r want_status want_err file entries before filesz memsz name <&3; do
  shaped "$file" "$entries" "$before" "$filesz" "$memsz" "$name"
  expect "$want_status" "" "kelmar-run: ./$file: $want_err" -- -o not-created -- "./$file"
done 3<<EOF_TABLE
126|$format|elf-no-headers|0|0|0|0|
127|$interpreter_missing|elf-table-at-bound|$at_bound|0|$length|$length|$loader\000
126|$format|elf-table-over-bound|$((at_bound + 1))|0|$length|$length|$loader\000
127|$interpreter_missing|elf-real-shape|2|6|$length|$length|$loader\000
127|$interpreter_missing|elf-memsz-differs|1|0|$length|$((length + 4096))|$loader\000
126|$format|elf-interpreter-of-1-byte|1|0|1|1|\000
127|interpreter $path_max: No such file or directory|elf-interpreter-path-max|1|0|4096|4096|$path_max\000
126|$format|elf-interpreter-over-path-max|1|0|4097|4097|$over_path_max\000
126|$format|elf-name-without-nul|1|0|$((length - 1))|$((length - 1))|${loader}x
127|No such file or directory|elf-empty-name|1|0|2|2|\000\000
126|$io_error|elf-name-cut|1|0|$length|$length|$loader
EOF_TABLE
# A table that the end of the file cuts, its PT_INTERP first: the kernel
# reads the whole table before it looks at any entry.
{
  elf_header "$own_class" "$own_data" "$own_machine" 2 "$own_entry" 2
  program_header 3 $((header + 2 * entry)) "$length" "$length"
} >elf-table-cut
chmod 755 elf-table-cut
expect 126 "" "kelmar-run: ./elf-table-cut: $format" -- ./elf-table-cut
# A file that an enabled binfmt_misc entry takes is left to its handler, as
# the kernel asks binfmt_misc first: another machine's ELF by its magic bytes,
# a text file by its extension. The entries live in a user namespace of our
# own, whose binfmt_misc (Linux 6.7 and later) only its processes meet; the
# handler is /bin/true. Each run prints "file status".
binfmt_runs='mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 77
  register=/proc/sys/fs/binfmt_misc/register
  printf ":kelmar-magic:M:18:%s::/bin/true:\n" "$1" >$register || exit 77
  printf ":kelmar-extension:E::kelmartest::/bin/true:\n" >$register || exit 77
  shift
  for file in elf-foreign-static by-extension.kelmartest elf-own; do
    "$@" "./$file" 2>/dev/null; echo "$file $?"
  done
  echo 0 >/proc/sys/fs/binfmt_misc/kelmar-magic
  "$@" ./elf-foreign-static 2>/dev/null; echo "disabled $?"'
printf 'plain text\n' >by-extension.kelmartest
chmod 755 by-extension.kelmartest
foreign_magic=$(printf '\\x%02x\\x%02x' $((foreign_machine % 256)) $((foreign_machine / 256)))
# shellcheck disable=SC2086 # the emulator is words
if command -v unshare >/dev/null &&
  unshare -Urm /bin/sh -c "$binfmt_runs" sh "$foreign_magic" ${KELMAR_EMULATOR:-} "$tool" \
    >binfmt-got 2>/dev/null; then
  cases=$((cases + 1))
  want_binfmt="elf-foreign-static 0
by-extension.kelmartest 0
elf-own 127
disabled 126"
  if [ "$(cat binfmt-got)" != "$want_binfmt" ]; then
    failures=$((failures + 1))
    printf 'FAIL: binfmt_misc entries gave\n%s\n  want\n%s\n' "$(cat binfmt-got)" "$want_binfmt"
  fi
else
  echo "kelmar-run: SKIP: binfmt_misc entries (no binfmt_misc of a user namespace of our own)"
fi
cases=$((cases + 1))
if [ -e not-created ]; then
  failures=$((failures + 1))
  echo "FAIL: a program that fails the check still had its output file created"
fi
expect 127 "" "kelmar-run: ./no-interpreter: interpreter /nonexistent/sh: No such file or directory" -- \
  -c './no-interpreter x'
# What the check cannot see, one level down, fails in execve: the child
# exits with the error number, and that is the status, silently. An
# interpreter that is a script whose own interpreter is missing (ENOENT),
# or that is a text file (ENOEXEC).
printf '#!/nonexistent/sh\n' >interpreter-script-of-missing
printf 'plain text\n' >interpreter-text
printf '#!./interpreter-script-of-missing\n' >through-missing
printf '#!./interpreter-text\n' >through-text
chmod 755 interpreter-script-of-missing interpreter-text through-missing through-text
# Table: status|program.
while IFS='|' read -r want_status program <&3; do
  expect "$want_status" "" "" -- "./$program"
done 3<<'EOF_TABLE'
2|through-missing
8|through-text
EOF_TABLE
# What passes runs: an option after the name; a name that the end of the file ends.
printf '#! /bin/sh -e\necho ran\n' >spaced-ok
printf '#!/bin/sh' >at-end-of-file
chmod 755 spaced-ok at-end-of-file
expect 0 "ran" "" -- ./spaced-ok
expect 0 "" "" -- -c ./at-end-of-file
# Short "#!" lines that the end of the file ends, of several lengths (the
# bytes past the end read as NUL), and a name with a DEL, shown as ^?.
# Table: whole length of the file.
for length in 16 24 32 33; do
  name=/nonexistent/$(printf "%$((length - 15))s" '' | tr ' ' b)
  printf '#!%s' "$name" >short-$length
  chmod 755 short-$length
  expect 127 "" "kelmar-run: ./short-$length: interpreter $name: No such file or directory" -- \
    ./short-$length
done
printf '#!/nonexistent/a\177b\n' >del-in-name
chmod 755 del-in-name
expect 127 "" "kelmar-run: ./del-in-name: interpreter /nonexistent/a^?b: No such file or directory" -- \
  ./del-in-name
# The check opens the program with O_NONBLOCK, so that a FIFO swapped in
# for it after its stat does not hang the tool. A shell cannot time that
# swap, so this looks at the open it would meet, through strace, where
# there is one (under an emulator too: the emulator's open is the tool's).
if command -v strace >/dev/null && strace -o /dev/null /bin/true 2>/dev/null; then
  # Its interpreter opens nothing: busybox sh opens a script O_CLOEXEC too.
  printf '#!/bin/true\n' >opened-by-check
  chmod 755 opened-by-check
  cases=$((cases + 1))
  # shellcheck disable=SC2086 # the emulator is words
  strace -f -e trace=open,openat -o opens ${KELMAR_EMULATOR:-} "$tool" ./opened-by-check \
    >/dev/null 2>&1
  if ! grep -q '"./opened-by-check", O_RDONLY.*O_NONBLOCK.*O_CLOEXEC' opens ||
    grep '"./opened-by-check", O_RDONLY.*O_CLOEXEC' opens | grep -qv O_NONBLOCK; then
    failures=$((failures + 1))
    printf 'FAIL: the check opens the program without O_NONBLOCK\n%s\n' \
      "$(grep opened-by-check opens)"
  fi
else
  echo "kelmar-run: SKIP: how the check opens the program (no strace here)"
fi
# A program that may be run but not read (711) is left to execve, which runs
# it: as another user where we are root (util-linux's setpriv, named by its
# path: busybox's applet cannot switch users), else as ourselves with mode
# 111.
cp /bin/true unreadable-true
setpriv=
for candidate in /usr/bin/setpriv /bin/setpriv; do
  [ -x "$candidate" ] && [ -z "$setpriv" ] && setpriv=$candidate
done
if [ "$(id -u)" = 0 ] && [ -n "$setpriv" ]; then
  chmod 711 unreadable-true "$work"
  plain_emulator=${KELMAR_EMULATOR:-}
  as_nobody="$setpriv --reuid=65534 --regid=65534 --clear-groups"
  KELMAR_EMULATOR="$as_nobody $plain_emulator"
  if $as_nobody /bin/sh -c "test -x '$tool' && ! test -r unreadable-true"; then
    expect 0 "" "" -- ./unreadable-true
  else
    echo "kelmar-run: SKIP: a program that cannot be read (nobody cannot reach the tool)"
  fi
  KELMAR_EMULATOR=$plain_emulator
  chmod 700 "$work"
elif [ "$(id -u)" != 0 ]; then
  chmod 111 unreadable-true
  expect 0 "" "" -- ./unreadable-true
else
  echo "kelmar-run: SKIP: a program that cannot be read (root, and no setpriv)"
fi

# A command line of 16 words passes the check; the library refuses it after
# opening the files, so a missing output and error file are still created.
expect 125 "" "kelmar-run: the command line has more than 15 words" -- \
  -o refused-out -e refused-err -c '/bin/echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
cases=$((cases + 1))
if [ ! -f refused-out ] || [ ! -f refused-err ]; then
  failures=$((failures + 1))
  echo "FAIL: a refused command line did not create its output and error files"
fi

# Started with SIGCHLD ignored (a caller may hand that on through execve),
# the tool still sees its program end; started with it blocked, it still
# learns the status. dash and busybox sh hand on neither (`trap '' CHLD`), so
# coreutils' env sets them, where there is one (named by its path: busybox
# sh would take its own env applet, which cannot); the check reads the hex
# digit of signals 17 to 20 in SigIgn or SigBlk.
# env_with OPTION FIELD: the path of an env whose --OPTION=CHLD shows in FIELD.
env_with() {
  for env in /usr/bin/env /bin/env; do
    mask=$("$env" "--$1=CHLD" /bin/cat /proc/self/status 2>/dev/null |
      sed -n "s/^$2:[[:space:]]*//p")
    digit=${mask%????}
    case ${digit#"${digit%?}"} in
      [13579bdfBDF]) echo "$env" && return 0 ;;
    esac
  done
  return 1
}
plain_emulator=${KELMAR_EMULATOR:-}
for option in ignore-signal:SigIgn block-signal:SigBlk; do
  if env=$(env_with "${option%:*}" "${option#*:}"); then
    KELMAR_EMULATOR="$env --${option%:*}=CHLD $plain_emulator"
    expect 0 "hi" "" -- /bin/echo hi
    expect 3 "" "" -- /bin/sh -c 'exit 3'
    expect 137 "" "kelmar-run: /bin/sh: Killed" -- /bin/sh -c 'kill -KILL $$'
    KELMAR_EMULATOR=$plain_emulator
  else
    echo "kelmar-run: SKIP: started with SIGCHLD ${option%-signal}d (no env --${option%:*} here)"
  fi
done

# Other children of kelmar-run end while its program runs, as the jobs of a
# shell that ran `job & exec kelmar-run ...` do: theirs are not the program's
# end, and a SIGCHLD of theirs merged with the program's (a standard signal
# is pending once at most) must not lose it. dash and busybox sh exec the
# last command of a -c script. Each scene runs RUNS times; each must give
# the program's status, with nothing on standard error.
# Table: status|runs|blocks SIGCHLD|jobs started first (sh)|command line.
block_env=
block_env=$(env_with block-signal SigBlk) || block_env=
while IFS='|' read -r want_status runs blocked jobs line <&3; do
  if [ "$blocked" = yes ] && [ -z "$block_env" ]; then
    echo "kelmar-run: SKIP: jobs ending with SIGCHLD blocked (no env --block-signal here)"
    continue
  fi
  wrapper=
  [ "$blocked" = yes ] && wrapper="$block_env --block-signal=CHLD"
  run_number=0
  while [ "$run_number" -lt "$runs" ]; do
    run_number=$((run_number + 1))
    cases=$((cases + 1))
    # shellcheck disable=SC2086 # the wrapper and the emulator are words
    /bin/sh -c "$jobs exec \"\$@\"" sh $wrapper ${KELMAR_EMULATOR:-} "$tool" -c "$line" \
      >stdout 2>stderr
    got_status=$?
    if [ "$got_status" != "$want_status" ] || [ -s stderr ]; then
      failures=$((failures + 1))
      printf 'FAIL: %s then kelmar-run -c %s, run %s\n  status %s (want %s)\n  stderr [%s]\n' \
        "$jobs" "$line" "$run_number" "$got_status" "$want_status" "$(cat stderr)"
    fi
  done
done 3<<'EOF_TABLE'
3|2|yes|/bin/sleep 0.05 &|/bin/sh -c /bin/sleep${IFS}0.3;exit${IFS}3
3|5|no|/bin/sleep 0.005 &|/bin/sh -c /bin/sleep${IFS}0.005;exit${IFS}3
0|5|no|i=0; while [ $i -lt 50 ]; do /bin/true & i=$((i + 1)); done;|/bin/true
3|1|no|/bin/sleep 0.2 &|/bin/sh -c /bin/sleep${IFS}0.5;exit${IFS}3
EOF_TABLE

# The end of the program is learnt from its SIGCHLD alone. Started with
# SIGCHLD blocked, a SIGCHLD the program sends first (kill, which the kernel
# marks as no child's end) stands pending and swallows the one of its end:
# the status is then unknown, and said to be, never made up.
if [ -n "$block_env" ]; then
  KELMAR_EMULATOR="$block_env --block-signal=CHLD $plain_emulator"
  expect 125 "" "kelmar-run: /bin/sh: its end was not seen, so its status is unknown" -- \
    /bin/sh -c 'kill -CHLD $PPID; exit 3'
  # A program that stops and is continued sends no SIGCHLD for either, so
  # neither can stand pending in place of its end. Not under qemu-user: it
  # installs its own SIGCHLD handler without SA_NOCLDSTOP and holds host
  # signals until the guest takes one, so the three can merge there.
  if [ -z "$plain_emulator" ]; then
    expect 5 "" "" -- /bin/sh -c '(/bin/sleep 0.3; kill -CONT $$) & kill -STOP $$; exit 5'
  fi
  KELMAR_EMULATOR=$plain_emulator
fi

# A job of kelmar-run's ends while the library waits in open() for the
# reader of a FIFO, the output file: the open goes on, the program runs.
mkfifo late-reader
cases=$((cases + 1))
(/bin/sleep 0.5 && exec cat late-reader >late-reader-got) &
reader=$!
# shellcheck disable=SC2086
/bin/sh -c '/bin/sleep 0.1 & exec "$@"' sh ${KELMAR_EMULATOR:-} "$tool" -o late-reader -- \
  /bin/echo through >stdout 2>stderr
got_status=$?
wait "$reader"
if [ "$got_status" != 0 ] || [ -s stderr ] || [ "$(cat late-reader-got)" != through ]; then
  failures=$((failures + 1))
  printf 'FAIL: a job ends during the open of a FIFO\n  status %s (want 0)\n  stderr [%s]\n' \
    "$got_status" "$(cat stderr)"
fi

# kelmar-run reaps no child but its own run's: a job's end is left to
# whoever inherits the job at kelmar-run's exit, here a subreaper, which
# perl makes of itself (prctl PR_SET_CHILD_SUBREAPER) and which prints each
# end it reaps, as "pid status".
subreaper='require "syscall.ph"; syscall(&SYS_prctl, 36, 1, 0, 0, 0) == 0 or exit 77;
  defined(my $pid = fork) or exit 77; if ($pid == 0) { exec @ARGV; exit 127 }
  while ((my $ended = wait) > 0) { print "$ended ", $? >> 8, "\n" }'
if command -v perl >/dev/null && perl -e 'require "syscall.ph"' 2>/dev/null; then
  cases=$((cases + 1))
  # shellcheck disable=SC2086
  perl -e "$subreaper" /bin/sh -c '/bin/sleep 0.1 & echo $! >job-pid; echo $$ >tool-pid;
    exec "$@"' sh ${KELMAR_EMULATOR:-} "$tool" -- /bin/sh -c '/bin/sleep 0.4; exit 3' \
    >reaped 2>stderr
  want_reaped=$(printf '%s 0\n%s 3\n' "$(cat job-pid)" "$(cat tool-pid)" | sort)
  if [ "$(sort reaped)" != "$want_reaped" ]; then
    failures=$((failures + 1))
    printf 'FAIL: a subreaper reaped\n%s\n  want\n%s\n' "$(cat reaped)" "$want_reaped"
  fi
else
  echo "kelmar-run: SKIP: a subreaper inherits a job (no perl with syscall.ph here)"
fi

# "(core dumped)" is said where the program dumped core: where the kernel
# writes a core file into the working directory, and the program may lift
# its limit.
# shellcheck disable=SC3045 # dash and busybox sh have ulimit -c
if [ "$(cat /proc/sys/kernel/core_pattern 2>/dev/null)" = core ] &&
  (ulimit -c unlimited) 2>/dev/null; then
  expect 139 "" "kelmar-run: /bin/sh: Segmentation fault (core dumped)" -- \
    /bin/sh -c 'ulimit -c unlimited; kill -SEGV $$'
  rm -f core core.*
else
  echo "kelmar-run: SKIP: a program that dumps core (cores are not written here as 'core')"
fi

# Files for output and error; -E shares one stream. -o appends, as the
# library opens its files; -O empties the file first, as the shell's > does,
# but only once the program passed its check and the input can be opened.
expect 0 "" "" -- -o shared -E -- /bin/sh -c "$both"
file_is shared "out
err"
expect 0 "" "" -- -o out -e err -- /bin/sh -c "$both"
file_is out "out"
file_is err "err"
expect 0 "" "err" -- -o only-out -- /bin/sh -c "$both"
file_is only-out "out"
printf 'old\n' >appended
printf 'old\n' >emptied
printf 'old\n' >emptied-shared
printf 'old\n' >kept-not-found
printf 'old\n' >kept-no-input
expect 0 "" "" -- -o appended -- /bin/echo new
file_is appended "old
new"
expect 0 "" "" -- -O emptied -- /bin/echo new
file_is emptied "new"
expect 0 "" "" -- -O emptied-shared -E -- /bin/sh -c "$both"
file_is emptied-shared "out
err"
expect 0 "" "" -- -O created -- /bin/echo new
file_is created "new"
expect 127 "" "kelmar-run: /nonexistent/program: No such file or directory" -- \
  -O kept-not-found -- /nonexistent/program
file_is kept-not-found "old"
expect 125 "" "kelmar-run: missing: No such file or directory" -- \
  -i missing -O kept-no-input -- /bin/true
file_is kept-no-input "old"
expect 125 "" "kelmar-run: no/such/dir: No such file or directory" -- -O no/such/dir -- /bin/true
# Nor does any other refusal that comes before the program runs: a command
# line of 16 words, an error file that cannot be opened.
printf 'old\n' >kept-too-long
printf 'old\n' >kept-no-error-file
expect 125 "" "kelmar-run: the command line has more than 15 words" -- \
  -O kept-too-long -c '/bin/echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
file_is kept-too-long "old"
expect 125 "" "kelmar-run: no/such/err: No such file or directory" -- \
  -O kept-no-error-file -e no/such/err -- /bin/true
file_is kept-no-error-file "old"
printf 'old\n' >kept-error-directory
expect 125 "" "kelmar-run: .: Is a directory" -- -O kept-error-directory -e . -- /bin/true
file_is kept-error-directory "old"
# -O on a FIFO whose reader comes late: emptying it opens nothing, so the
# library's open waits for the reader, which then gets the output.
mkfifo late-emptied
(/bin/sleep 0.3 && exec cat late-emptied >late-emptied-got) &
reader=$!
expect 0 "" "" -- -O late-emptied -- /bin/echo emptied
wait "$reader"
file_is late-emptied-got "emptied"

# The vector form looks a name without a slash up in PATH, as execvp does:
# the first entry under which it may be run, else the first under which it
# is there (refused as it is), else "not found"; the path found is run, and
# traced. The -c form searches nothing. An env before the emulator sets PATH
# for the tool alone.
mkdir bin-plain bin-ok bin-later
printf '#!/bin/sh\necho "found $0"\n' >bin-ok/kelmar-test-prog
cp bin-ok/kelmar-test-prog bin-plain/kelmar-test-prog
cp bin-ok/kelmar-test-prog bin-later/kelmar-test-prog
chmod 755 bin-ok/kelmar-test-prog bin-later/kelmar-test-prog
chmod 644 bin-plain/kelmar-test-prog
# Table: status|stdout|stderr's first line|PATH before /usr/bin:/bin|arguments.
while IFS='|' read -r want_status want_out want_err search arguments <&3; do
  KELMAR_EMULATOR="/usr/bin/env PATH=$search:/usr/bin:/bin $plain_emulator"
  # shellcheck disable=SC2086 # the table's arguments are words
  expect "$want_status" "$want_out" "$want_err" -- $arguments
  KELMAR_EMULATOR=$plain_emulator
done 3<<'EOF_TABLE'
0|found bin-ok/kelmar-test-prog||/nonexistent:bin-plain:bin-ok:bin-later|kelmar-test-prog
0||ENTER exec_cmd_argv_with_files_print|bin-ok|-t -o traced-path kelmar-test-prog
126||kelmar-run: bin-plain/kelmar-test-prog: Permission denied|bin-plain|kelmar-test-prog
127||kelmar-run: kelmar-no-such-program: No such file or directory|bin-ok|kelmar-no-such-program
127||kelmar-run: kelmar-test-prog: No such file or directory|bin-ok|-c kelmar-test-prog
EOF_TABLE
cases=$((cases + 1))
KELMAR_EMULATOR="/usr/bin/env PATH=bin-ok:/usr/bin:/bin $plain_emulator"
run -t -o traced-path kelmar-test-prog
KELMAR_EMULATOR=$plain_emulator
if ! grep -qx '  arg\[0\]: bin-ok/kelmar-test-prog' stderr; then
  failures=$((failures + 1))
  printf 'FAIL: the trace does not show the path found:\n%s\n' "$(cat stderr)"
fi

# The trace goes to standard error, whole.
expect 0 "traced" "ENTER exec_cmd_with_files_print" -- -t -c '/bin/echo traced'
cases=$((cases + 1))
want_trace="ENTER exec_cmd_with_files_print

  input: (null)
  output: (null)
  error: (null)
  ORIGINAL CMD: /bin/echo traced
  arg[0]: /bin/echo
  arg[1]: traced
EXIT exec_cmd_with_files_print [0x00000000] 0"
if [ "$(cat stderr)" != "$want_trace" ] || [ "$(cat stdout)" != "traced" ]; then
  failures=$((failures + 1))
  printf 'FAIL: trace was:\n%s\n' "$(cat stderr)"
fi

# Copying a file: 0, or 125 with a line that says why.
expect 0 "from-file" "" -- --cat in
expect 125 "" "kelmar-run: missing: No such file or directory" -- --cat missing
expect 125 "" "kelmar-run: .: Is a directory" -- --cat .
# A file copied onto itself is refused, and left as it was (the size limit
# ends a copy that would otherwise grow it without end).
cases=$((cases + 1))
printf 'line\n' >self
(ulimit -f 128 && exec ${KELMAR_EMULATOR:-} "$tool" --cat self >>self 2>stderr)
got_status=$?
if [ "$got_status" != 125 ] || [ "$(cat stderr)" != "kelmar-run: self: input file is output file" ] ||
  [ "$(cat self)" != "line" ]; then
  failures=$((failures + 1))
  printf 'FAIL: kelmar-run --cat self >>self\n  status %s (want 125)\n  stderr [%s]\n  self [%s]\n' \
    "$got_status" "$(cat stderr)" "$(cat self)"
fi
# cat_to REDIRECTION WANT_STDERR [OR_STDERR]: --cat in with its standard
# output so redirected gives 125 and exactly one of those lines. Descriptor
# 1 closed: stdout has no file of its own (the copier's file lands there); a
# full device: glibc's fully buffered stdout takes the copy and its final
# flush fails, while musl's, line-buffered until its first write, fails the
# copy itself.
cat_to() {
  cases=$((cases + 1))
  case $1 in
    closed) (exec ${KELMAR_EMULATOR:-} "$tool" --cat in >&- 2>stderr) ;;
    full) (exec ${KELMAR_EMULATOR:-} "$tool" --cat in >/dev/full 2>stderr) ;;
  esac
  got_status=$?
  if [ "$got_status" != 125 ] ||
    { [ "$(cat stderr)" != "$2" ] && [ "$(cat stderr)" != "${3:-$2}" ]; }; then
    failures=$((failures + 1))
    printf 'FAIL: kelmar-run --cat in, standard output %s\n  status %s (want 125)\n' \
      "$1" "$got_status"
    printf '  stderr [%s]\n  (want [%s])\n' "$(cat stderr)" "$2"
  fi
}
cat_to closed "kelmar-run: in: Bad file descriptor"
if [ -c /dev/full ]; then
  cat_to full "kelmar-run: standard output: No space left on device" \
    "kelmar-run: in: No space left on device"
else
  echo "kelmar-run: SKIP: a failed flush of standard output (no /dev/full here)"
fi

# Usage errors: one line that names the option, then where to look, as
# coreutils says it; status 125.
usage_hint="Try 'kelmar-run --help' for more information."
expect 125 "" "kelmar-run: unknown option -x" -- -x /bin/true
cases=$((cases + 1))
if [ "$(cat stderr)" != "kelmar-run: unknown option -x
$usage_hint" ]; then
  failures=$((failures + 1))
  printf 'FAIL: a usage error printed\n%s\n' "$(cat stderr)"
fi
# Table: stderr's first line|arguments (split at blanks).
while IFS='|' read -r want_err arguments <&3; do
  # shellcheck disable=SC2086 # the table's arguments are words
  expect 125 "" "$want_err" -- $arguments
done 3<<'EOF_TABLE'
kelmar-run: unknown option --bogus|--bogus /bin/true
kelmar-run: -o needs a file name|-o
kelmar-run: -O needs a file name|-O
kelmar-run: -i needs a file name|-i
kelmar-run: -c needs a command line|-c
kelmar-run: --cat needs a file name|--cat
kelmar-run: nothing to run|
kelmar-run: -e and -E exclude each other|-o out -e err -E /bin/true
kelmar-run: -o and -O exclude each other|-o out -O out /bin/true
kelmar-run: -o and -O exclude each other|-O out -o out /bin/true
kelmar-run: -E needs -o or -O|-E /bin/true
kelmar-run: -c takes no PROGRAM|-c /bin/true /bin/true
kelmar-run: --cat takes no other option or argument|--cat in -t
kelmar-run: --help takes no other option or argument|--help extra
kelmar-run: -h takes no other option or argument|-t -h
kelmar-run: -h takes no other option or argument|-th
kelmar-run: -h takes no other option or argument|-ht
kelmar-run: --version takes no other option or argument|--version extra
kelmar-run: --help takes no argument|--help=x
kelmar-run: --version takes no argument|--vers=1
EOF_TABLE
expect 0 "kelmar-run 0.1.0" "" -- --version
# -h at the start of a cluster, run through a name of two letters (found in
# the search path, or by the emulator in the working directory), which a
# check of the program's own name instead of the argument would pass.
# musl's loader takes $ORIGIN from the link's own directory, so the build
# tree's library (beside the tool's directory) is named for it.
mkdir short
ln -s "$tool" short/kr
tool_libdir=$(cd "$(dirname "$tool")/.." && pwd)
short_path=${LD_LIBRARY_PATH:-}
[ -e "$tool_libdir/libkelmar_utils.so" ] && short_path=$tool_libdir${short_path:+:$short_path}
for cluster in -ht -hE; do
  cases=$((cases + 1))
  (cd short && PATH=.:$PATH && LD_LIBRARY_PATH=$short_path &&
    export LD_LIBRARY_PATH && exec ${KELMAR_EMULATOR:-} kr "$cluster") >stdout 2>stderr
  got_status=$?
  if [ "$got_status" != 125 ] || [ -s stdout ] ||
    [ "$(head -n 1 stderr)" != "kelmar-run: -h takes no other option or argument" ]; then
    failures=$((failures + 1))
    printf 'FAIL: kr %s\n  status %s (want 125)\n  stderr [%s]\n' "$cluster" "$got_status" \
      "$(cat stderr)"
  fi
done
# The cluster -ht with the tool's own name "-h", which a check of
# argv[optind - 1] (inside a cluster, argv[0] here) would take for -h alone.
# coreutils' env runs a name that starts with a dash after "--"; through an
# emulator the tool's argv[0] cannot be chosen.
if [ -z "${KELMAR_EMULATOR:-}" ] && [ -x /usr/bin/env ]; then
  ln -s "$tool" short/-h
  cases=$((cases + 1))
  (cd short && PATH=.:$PATH && LD_LIBRARY_PATH=$short_path &&
    export LD_LIBRARY_PATH && exec /usr/bin/env -- -h -ht) >stdout 2>stderr
  got_status=$?
  if [ "$got_status" != 125 ] || [ -s stdout ] ||
    [ "$(head -n 1 stderr)" != "kelmar-run: -h takes no other option or argument" ]; then
    failures=$((failures + 1))
    printf 'FAIL: a tool named -h, given -ht\n  status %s (want 125)\n  stderr [%s]\n' \
      "$got_status" "$(cat stderr)"
  fi
else
  echo "kelmar-run: SKIP: the tool named -h (its argv[0] cannot be chosen here)"
fi
# --help, and -h the same, list every exit status.
for help in --help -h; do
  cases=$((cases + 1))
  run "$help"
  if [ "$(cat status)" != 0 ] || ! head -n 1 stdout | grep -q '^usage: kelmar-run'; then
    failures=$((failures + 1))
    echo "FAIL: $help"
  fi
  cases=$((cases + 1))
  if ! grep -q 'without a slash is looked up in PATH' stdout; then
    failures=$((failures + 1))
    echo "FAIL: $help does not say that PROGRAM is looked up in PATH"
  fi
  for code in N 128+N 125 126 127; do
    cases=$((cases + 1))
    if ! grep -q "^  $code " stdout; then
      failures=$((failures + 1))
      echo "FAIL: $help does not explain exit status $code"
    fi
  done
done

echo "kelmar-run: $((cases - failures)) passed, $failures failed"
[ "$failures" = 0 ]
