#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Shows that the check of the child's code catches a call, a jump or a data
# access planted in the child, behind an x86 prefix too (bnd, notrack,
# data16 ... rex.W, which objdump prints as the first word), and passes the
# instructions it must allow. Each case is an x86-64 listing of the two
# functions, read through a stand-in for objdump.
# Usage: check_child_code_test.sh CHECK_SCRIPT
set -u
check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-child-code-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

# The stand-in prints the listing in $work/listing, whatever it is asked.
printf '#!/bin/sh\ncat "%s/listing"\n' "$work" >"$work/objdump"
chmod +x "$work/objdump"

# listing CREATION-INSTRUCTION CHILD-INSTRUCTION: the two functions, each
# with one planted instruction.
listing() {
  cat >"$work/listing" <<EOF

0000000000001100 <_ZN6kelmar13child_syscallL11clone_vforkEmPvPFvS1_ES1_.constprop.0>:
    1100:	syscall
    1102:	test   %rax,%rax
    1105:	jne    1112 <_ZN6kelmar13child_syscallL11clone_vforkEmPvPFvS1_ES1_.constprop.0+0x12>
    1107:	mov    %rbx,%rdi
    110a:	call   *%r9
    110d:	$1
    1110:	ud2
    1112:	ret

0000000000001200 <_ZN6kelmar12_GLOBAL__N_19run_childEPv>:
    1200:	endbr64
    1204:	push   %rbx
    1205:	$2
    1210:	jmp    1205 <_ZN6kelmar12_GLOBAL__N_19run_childEPv+0x5>
    1212:	repz ret
EOF
}

# Each case: its name, the two planted instructions, and the text the
# failure must show ("" where the check must pass).
while IFS='|' read -r name creation child expected; do
  listing "$creation" "$child"
  output=$(sh "$check" "$work/objdump" libkelmar_utils.so 2>&1)
  result=$?
  if [ -z "$expected" ]; then
    if [ "$result" -ne 0 ]; then
      printf 'FAIL %s: refused what it must allow:\n%s\n' "$name" "$output"
      status=1
    fi
  elif [ "$result" -eq 0 ]; then
    printf 'FAIL %s: passed, where it must report "%s"\n' "$name" "$expected"
    status=1
  else
    case $output in
      *"$expected"*) ;;
      *)
        printf 'FAIL %s: does not say "%s":\n%s\n' "$name" "$expected" "$output"
        status=1
        ;;
    esac
  fi
done <<'EOF'
allowed|nop|cs nopw 0x0(%rax,%rax,1)|
allowed_vdso_call|nop|call   *%gs:0x10|
plt_call|nop|call   1040 <memset@plt>|leaves for memset@plt
bnd_call|nop|bnd call 1040 <memset@plt>|leaves for memset@plt
bnd_jump|nop|bnd jmp 1040 <memset@plt>|leaves for memset@plt
notrack_jump|nop|notrack jmp *%rax|jumps through a register: jmp *%rax
tls_call|nop|data16 data16 rex.W call 1030 <__tls_get_addr@plt>|leaves for __tls_get_addr@plt
counter_store|nop|addb   $0x1,0x2e00(%rip)        # 4010 <__sancov_gen_.2>|data access
indirect_call_in_child|nop|call   *%rax|run_childEPv: 1 calls through a register, not 0
second_call_in_creation|call   *%r8|nop|2 calls through a register, not 1
EOF
if [ "$status" -eq 0 ]; then
  echo "the child code check catches every planted call, jump and data access"
fi
exit "$status"
