#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Checks that the recipes carry the project's version: the Yocto recipe in
# its file name (kelmar-utils_<version>.bb, without a PV of its own) and
# Buildroot's package in KELMAR_UTILS_VERSION. A release that bumps only
# project(... VERSION ...) fails here instead of shipping stale recipes.
# In a git checkout, also that the Yocto recipe copies every top-level entry
# git tracks but the dot-files (KELMAR_UTILS_SRC_ENTRIES): a new directory
# the build needs must not leave the Yocto build without it.
# And that both carry the project's licence, as the tools that read them
# want it: the Yocto recipe's LICENSE, and LIC_FILES_CHKSUM with the md5 of
# the files it names; Buildroot's KELMAR_UTILS_LICENSE and
# KELMAR_UTILS_LICENSE_FILES, and the sha256 legal-info checks each of those
# files against in kelmar-utils.hash. A changed LICENSE fails here, before
# an image build stops on it.
# Usage: check_recipe_versions.sh SOURCE_DIR [PROJECT_VERSION]
# Without PROJECT_VERSION, it is read from SOURCE_DIR/CMakeLists.txt.
set -u
src=$1
want=${2:-$(sed -n 's/^project([^)]*VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' "$src/CMakeLists.txt")}
status=0
fail() { echo "FAIL: $*"; status=1; }
licence=MIT  # the project's licence, as LICENSE holds its text
[ -n "$want" ] || { echo "FAIL: no project version given or found in $src/CMakeLists.txt"; exit 1; }

# bb_values NAME RECIPE: each assignment of NAME in RECIPE, one a line, its
# continuation lines joined, without the quotes.
bb_values() {
  awk -v name="$1" '
    !going && index($0, name) == 1 && substr($0, length(name) + 1) ~ /^[ \t]*[?:]*=/ {
      going = 1; line = ""; sub(/^[^"]*"/, "")
    }
    going {
      cont = sub(/\\$/, ""); sub(/"[ \t]*$/, ""); line = line " " $0
      if (!cont) { going = 0; gsub(/[ \t]+/, " ", line); sub(/^ /, "", line); sub(/ $/, "", line); print line }
    }' "$2"
}
# one_value WHAT VALUES: the single value of VALUES; else what is wrong,
# and status 1.
one_value() {
  case $2 in
    "") echo "$1 is not set"; return 1 ;;
    *"
"*) echo "$1 is set more than once"; return 1 ;;
    *) echo "$2" ;;
  esac
}

# check_yocto_licence RECIPE ENTRIES: LICENSE is the project's, and
# LIC_FILES_CHKSUM names LICENSE and gives each file's md5, as oe-core's
# license QA computes it (the whole file: no beginline or endline here),
# for files among the entries the recipe copies.
check_yocto_licence() {
  r=${1##*/}
  have=$(one_value "the Yocto recipe $r: LICENSE" "$(bb_values LICENSE "$1")") || { fail "$have"; have=; }
  [ -z "$have" ] || [ "$have" = "$licence" ] ||
    fail "the Yocto recipe $r: LICENSE is \"$have\", the project's licence is $licence"
  sums=$(one_value "the Yocto recipe $r: LIC_FILES_CHKSUM" "$(bb_values LIC_FILES_CHKSUM "$1")") ||
    { fail "$sums"; sums=; }
  case " $sums " in
    *" file://LICENSE;"*) ;;
    *) [ -z "$sums" ] || fail "the Yocto recipe $r: LIC_FILES_CHKSUM does not name file://LICENSE" ;;
  esac
  for entry in $sums; do
    file=${entry#file://}
    file=${file%%;*}
    md5=$(echo "$entry" | sed -n 's/.*;md5=\([0-9a-f]*\).*/\1/p')
    case $entry in
      file://*";md5="*) ;;
      *) fail "the Yocto recipe $r: LIC_FILES_CHKSUM entry $entry is not file://FILE;md5=SUM"; continue ;;
    esac
    case $entry in
      *";beginline="* | *";endline="*)
        fail "the Yocto recipe $r: $entry checks part of $file; this check knows only whole files"
        continue ;;
    esac
    if [ ! -f "$src/$file" ]; then
      fail "the Yocto recipe $r: LIC_FILES_CHKSUM names $file, which the sources do not have"
      continue
    fi
    case $2 in
      *" ${file%%/*} "*) ;;
      *) fail "the Yocto recipe $r: LIC_FILES_CHKSUM names $file, which KELMAR_UTILS_SRC_ENTRIES does not copy" ;;
    esac
    real=$(md5sum "$src/$file" | cut -d' ' -f1)
    [ "$md5" = "$real" ] ||
      fail "the Yocto recipe $r: LIC_FILES_CHKSUM gives $file md5 $md5, the file's is $real" \
        "(read what changed, then update it)"
  done
}

# mk_values NAME MK: each value MK assigns to NAME, one a line.
mk_values() {
  sed -n "s/^[[:space:]]*$1[[:space:]]*[?:]*=[[:space:]]*\([^#]*\).*/\1/p" "$2" | sed 's/[[:space:]]*$//'
}
# check_buildroot_licence MK: KELMAR_UTILS_LICENSE is the project's, and
# each of KELMAR_UTILS_LICENSE_FILES exists and has the sha256 that
# legal-info checks it against in the package's hash file.
check_buildroot_licence() {
  have=$(one_value "Buildroot's KELMAR_UTILS_LICENSE" "$(mk_values KELMAR_UTILS_LICENSE "$1")") ||
    { fail "$have"; have=; }
  [ -z "$have" ] || [ "$have" = "$licence" ] ||
    fail "Buildroot's KELMAR_UTILS_LICENSE is $have, the project's licence is $licence"
  files=$(one_value "Buildroot's KELMAR_UTILS_LICENSE_FILES" \
    "$(mk_values KELMAR_UTILS_LICENSE_FILES "$1")") || { fail "$files"; files=; }
  case " $files " in
    *" LICENSE "*) ;;
    *) [ -z "$files" ] || fail "Buildroot's KELMAR_UTILS_LICENSE_FILES does not name LICENSE: $files" ;;
  esac
  hashes=${1%.mk}.hash
  for file in $files; do
    if [ ! -f "$src/$file" ]; then
      fail "Buildroot's KELMAR_UTILS_LICENSE_FILES names $file, which the sources do not have"
      continue
    fi
    real=$(sha256sum "$src/$file" | cut -d' ' -f1)
    listed=$(awk -v f="$file" '$1 == "sha256" && $3 == f { print $2 }' "$hashes" 2>/dev/null)
    case $listed in
      "") fail "${hashes##*/} gives no sha256 for $file, which legal-info then cannot check" ;;
      "$real") ;;
      *) fail "${hashes##*/} gives $file sha256 $listed, the file's is $real" \
        "(read what changed, then update it)" ;;
    esac
  done
}

yocto=$src/packaging/meta-kelmar/recipes-support/kelmar-utils
recipes=
for f in "$yocto"/kelmar-utils_*.bb; do
  [ -e "$f" ] && recipes="$recipes${recipes:+ }${f##*/}"
done
case $recipes in
  "") fail "no Yocto recipe kelmar-utils_<version>.bb in $yocto" ;;
  *" "*) fail "more than one Yocto recipe in $yocto: $recipes" ;;
  *)
    have=${recipes#kelmar-utils_}
    have=${have%.bb}
    [ "$have" = "$want" ] ||
      fail "the Yocto recipe $recipes carries $have, the project is $want: rename it kelmar-utils_$want.bb"
    # A PV set in the recipe would win over its file name.
    grep -Eq '^[[:space:]]*PV[[:space:]]*[?:.+]*=' "$yocto/$recipes" &&
      fail "the Yocto recipe $recipes sets PV; its version must come from its file name only"
    entries=" $(bb_values KELMAR_UTILS_SRC_ENTRIES "$yocto/$recipes" | head -n 1) "
    if [ "$entries" = "  " ]; then
      fail "the Yocto recipe $recipes lists no KELMAR_UTILS_SRC_ENTRIES"
    elif tracked=$(git -C "$src" ls-files 2>/dev/null) && [ -n "$tracked" ]; then
      tops=" $(echo "$tracked" | sed 's,/.*,,' | grep -v '^\.' | sort -u | tr '\n' ' ')"
      for top in $tops; do
        case $entries in
          *" $top "*) ;;
          *) fail "the Yocto recipe $recipes does not copy $top: add it to KELMAR_UTILS_SRC_ENTRIES" ;;
        esac
      done
      # An entry the checkout lacks stops the parse of the recipe.
      for entry in $entries; do
        case $tops in
          *" $entry "*) ;;
          *) fail "the Yocto recipe $recipes copies $entry, which the checkout does not have" ;;
        esac
      done
    fi
    check_yocto_licence "$yocto/$recipes" "$entries"
    ;;
esac

mk=$src/packaging/buildroot/package/kelmar-utils/kelmar-utils.mk
if [ -f "$mk" ]; then
  versions=$(sed -n 's/^[[:space:]]*KELMAR_UTILS_VERSION[[:space:]]*[?:]*=[[:space:]]*\([^[:space:]#]*\).*/\1/p' "$mk")
  case $versions in
    "") fail "$mk sets no KELMAR_UTILS_VERSION" ;;
    *"
"*) fail "$mk sets KELMAR_UTILS_VERSION more than once: $(echo "$versions" | tr '\n' ' ')" ;;
    "$want") ;;
    *) fail "Buildroot's KELMAR_UTILS_VERSION is $versions, the project is $want: set it to $want in $mk" ;;
  esac
  check_buildroot_licence "$mk"
else
  fail "no Buildroot package file $mk"
fi
exit $status
