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
# Usage: check_recipe_versions.sh SOURCE_DIR [PROJECT_VERSION]
# Without PROJECT_VERSION, it is read from SOURCE_DIR/CMakeLists.txt.
set -u
src=$1
want=${2:-$(sed -n 's/^project([^)]*VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' "$src/CMakeLists.txt")}
status=0
fail() { echo "FAIL: $*"; status=1; }
[ -n "$want" ] || { echo "FAIL: no project version given or found in $src/CMakeLists.txt"; exit 1; }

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
    # The entries, " a b c ": the assignment's value, its continuation lines joined.
    entries=$(awk '
      !going && /^KELMAR_UTILS_SRC_ENTRIES[ \t]*=/ { going = 1; sub(/^[^"]*"/, "") }
      going { cont = sub(/\\$/, ""); sub(/"[ \t]*$/, ""); line = line " " $0; if (!cont) going = 0 }
      END { gsub(/[ \t]+/, " ", line); print line " " }
    ' "$yocto/$recipes")
    if [ "$entries" = " " ]; then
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
else
  fail "no Buildroot package file $mk"
fi
exit $status
