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

# Running, and what 0 and 1 mean; on 1 one line says why.
expect 0 "hi" "" -- /bin/echo hi
expect 0 "hi" "" -- -- /bin/echo hi
expect 0 "a b \$HOME" "" -- -c '/bin/echo  a	b $HOME'
expect 0 "" "" -- /bin/sh -c 'exit 3'
expect 1 "" "kelmar-run: /bin/sh: ended by a signal" -- /bin/sh -c 'kill -KILL $$'
expect 1 "" "kelmar-run: /bin/sh: ended by a signal" -- -c '/bin/sh -c kill${IFS}-TERM${IFS}$$'
expect 1 "" "kelmar-run: the command line has more than 15 words" -- \
  -c '/bin/echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
expect 1 "" "kelmar-run: missing: No such file or directory" -- -i missing -- /bin/true
expect 1 "" "kelmar-run: no/such/dir: No such file or directory" -- -o no/such/dir -- /bin/true
expect 1 "" "kelmar-run: no/such/dir: No such file or directory" -- -o no/such/dir -E -- /bin/true
expect 1 "" "kelmar-run: no/such/err: No such file or directory" -- \
  -o made-out -e no/such/err -- /bin/true
file_is made-out ""
expect 1 "" "kelmar-run: no/such/err: No such file or directory" -- -e no/such/err -- /bin/true
expect 1 "" "kelmar-run: .: Is a directory" -- -i in -o . -e err -- /bin/true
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
expect 127 "" "kelmar-run: in/x: Not a directory" -- in/x

# A script's "#!" line is followed one level: its interpreter is checked as
# the program is (127 not found, 126 not executable), and nothing is run. The
# name ends at a blank, tab or newline, so a CR of a CRLF line is part of it.
# Table: status, stderr, script name, its first line (printf format).
while IFS='|' read -r want_status want_err script first_line <&3; do
  # shellcheck disable=SC2059 # the table's line is a format, for its \t, \r and \n
  printf "$first_line" >"$script"
  printf 'echo ran\n' >>"$script"
  chmod 755 "$script"
  expect "$want_status" "" "$want_err" -- -o not-created -- "./$script"
done 3<<'EOF_TABLE'
127|kelmar-run: ./no-interpreter: interpreter /nonexistent/sh: No such file or directory|no-interpreter|#!/nonexistent/sh\n
127|kelmar-run: ./spaced: interpreter /nonexistent/sh: No such file or directory|spaced|#! \t/nonexistent/sh -e\n
127|kelmar-run: ./crlf: interpreter /bin/sh^M: No such file or directory|crlf|#!/bin/sh\r\n
127|kelmar-run: ./under-a-file: interpreter in/sh: Not a directory|under-a-file|#!in/sh\n
126|kelmar-run: ./not-executable-interpreter: interpreter ./in: Permission denied|not-executable-interpreter|#!./in\n
126|kelmar-run: ./directory-interpreter: interpreter /tmp: Is a directory|directory-interpreter|#!/tmp -x\n
126|kelmar-run: ./names-none: the #! line names no interpreter|names-none|#! \t \n
EOF_TABLE
cases=$((cases + 1))
if [ -e not-created ]; then
  failures=$((failures + 1))
  echo "FAIL: a script whose interpreter fails the check still had its output file created"
fi
expect 127 "" "kelmar-run: ./no-interpreter: interpreter /nonexistent/sh: No such file or directory" -- \
  -c './no-interpreter x'
# What passes runs: an option after the name; a name that the end of the file ends.
printf '#! /bin/sh -e\necho ran\n' >spaced-ok
printf '#!/bin/sh' >at-end-of-file
chmod 755 spaced-ok at-end-of-file
expect 0 "ran" "" -- ./spaced-ok
expect 0 "" "" -- -c ./at-end-of-file

# A command line of 16 words passes the check; the library refuses it after
# opening the files, so a missing output and error file are still created.
expect 1 "" "kelmar-run: the command line has more than 15 words" -- \
  -o refused-out -e refused-err -c '/bin/echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15'
cases=$((cases + 1))
if [ ! -f refused-out ] || [ ! -f refused-err ]; then
  failures=$((failures + 1))
  echo "FAIL: a refused command line did not create its output and error files"
fi

# Started with SIGCHLD ignored (a caller may hand that on through execve),
# the tool still sees its program end. dash and busybox sh do not hand on
# `trap '' CHLD`, so coreutils' env sets it, where there is one (named by its
# path: busybox sh would take its own env applet, which cannot); the check
# reads the hex digit of signals 17 to 20 in SigIgn.
ignoring_env=
for env in /usr/bin/env /bin/env; do
  mask=$("$env" --ignore-signal=CHLD /bin/cat /proc/self/status 2>/dev/null |
    sed -n 's/^SigIgn:[[:space:]]*//p')
  digit=${mask%????}
  case ${digit#"${digit%?}"} in
    [13579bdfBDF]) ignoring_env=$env && break ;;
  esac
done
if [ -n "$ignoring_env" ]; then
  plain_emulator=${KELMAR_EMULATOR:-}
  KELMAR_EMULATOR="$ignoring_env --ignore-signal=CHLD $plain_emulator"
  expect 0 "hi" "" -- /bin/echo hi
  expect 1 "" "kelmar-run: /bin/sh: ended by a signal" -- /bin/sh -c 'kill -KILL $$'
  KELMAR_EMULATOR=$plain_emulator
else
  echo "kelmar-run: SKIP: started with SIGCHLD ignored (no env --ignore-signal here)"
fi

# Files for output and error; -E shares one stream.
expect 0 "" "" -- -o shared -E -- /bin/sh -c "$both"
file_is shared "out
err"
expect 0 "" "" -- -o out -e err -- /bin/sh -c "$both"
file_is out "out"
file_is err "err"
expect 0 "" "err" -- -o only-out -- /bin/sh -c "$both"
file_is only-out "out"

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

# Copying a file.
expect 0 "from-file" "" -- --cat in
expect 1 "" "kelmar-run: missing: No such file or directory" -- --cat missing
expect 1 "" "kelmar-run: .: Is a directory" -- --cat .
# A file copied onto itself is refused, and left as it was (the size limit
# ends a copy that would otherwise grow it without end).
cases=$((cases + 1))
printf 'line\n' >self
(ulimit -f 128 && exec ${KELMAR_EMULATOR:-} "$tool" --cat self >>self 2>stderr)
got_status=$?
if [ "$got_status" != 1 ] || [ "$(cat stderr)" != "kelmar-run: self: input file is output file" ] ||
  [ "$(cat self)" != "line" ]; then
  failures=$((failures + 1))
  printf 'FAIL: kelmar-run --cat self >>self\n  status %s (want 1)\n  stderr [%s]\n  self [%s]\n' \
    "$got_status" "$(cat stderr)" "$(cat self)"
fi

# Usage errors name the option: one line, then the usage; status 2.
expect 2 "" "kelmar-run: unknown option -x" -- -x /bin/true
expect 2 "" "kelmar-run: unknown option --bogus" -- --bogus /bin/true
expect 2 "" "kelmar-run: -o needs a file name" -- -o
expect 2 "" "kelmar-run: -i needs a file name" -- -i
expect 2 "" "kelmar-run: -c needs a command line" -- -c
expect 2 "" "kelmar-run: --cat needs a file name" -- --cat
expect 2 "" "kelmar-run: nothing to run" --
expect 2 "" "kelmar-run: -e and -E exclude each other" -- -o out -e err -E /bin/true
expect 2 "" "kelmar-run: -E needs -o" -- -E /bin/true
expect 2 "" "kelmar-run: -c takes no PROGRAM" -- -c /bin/true /bin/true
expect 2 "" "kelmar-run: --cat takes no other option or argument" -- --cat in -t
expect 2 "" "kelmar-run: --help takes no other option or argument" -- --help extra
expect 2 "" "kelmar-run: -h takes no other option or argument" -- -t -h
expect 2 "" "kelmar-run: -h takes no other option or argument" -- -th
expect 2 "" "kelmar-run: --version takes no other option or argument" -- --version extra
expect 2 "" "kelmar-run: --help takes no argument" -- --help=x
expect 2 "" "kelmar-run: --version takes no argument" -- --vers=1
expect 0 "kelmar-run 0.1.0" "" -- --version
# --help, and -h the same, list every exit status.
for help in --help -h; do
  cases=$((cases + 1))
  run "$help"
  if [ "$(cat status)" != 0 ] || ! head -n 1 stdout | grep -q '^usage: kelmar-run'; then
    failures=$((failures + 1))
    echo "FAIL: $help"
  fi
  for code in 0 1 2 126 127; do
    cases=$((cases + 1))
    if ! grep -q "^  $code " stdout; then
      failures=$((failures + 1))
      echo "FAIL: $help does not explain exit status $code"
    fi
  done
done

echo "kelmar-run: $((cases - failures)) passed, $failures failed"
[ "$failures" = 0 ]
