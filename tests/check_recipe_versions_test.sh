#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Shows that the recipe check catches each way a recipe can drift from the
# project (its version; the Yocto recipe's list of top-level entries against
# what git tracks), and passes the tree as it is.
# Usage: check_recipe_versions_test.sh CHECK_SCRIPT SOURCE_DIR PROJECT_VERSION
set -u
check=$1
src=$2
version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmar-recipes-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
bb=packaging/meta-kelmar/recipes-support/kelmar-utils
mk=packaging/buildroot/package/kelmar-utils/kelmar-utils.mk

# Each case: a change to a copy of the tree, the version to check against,
# and the text the failure must show.
mutate() {
  case $1 in
    renamed_recipe) mv "$2/$bb/kelmar-utils_$version.bb" "$2/$bb/kelmar-utils_9.9.9.bb" ;;
    no_recipe) rm "$2/$bb/kelmar-utils_$version.bb" ;;
    two_recipes) cp "$2/$bb/kelmar-utils_$version.bb" "$2/$bb/kelmar-utils_9.9.9.bb" ;;
    recipe_sets_pv) echo 'PV = "9.9.9"' >>"$2/$bb/kelmar-utils_$version.bb" ;;
    buildroot_version)
      sed "s/^KELMAR_UTILS_VERSION = .*/KELMAR_UTILS_VERSION = 9.9.9/" "$2/$mk" >"$2/mk" && mv "$2/mk" "$2/$mk" ;;
    buildroot_no_version) grep -v '^KELMAR_UTILS_VERSION' "$2/$mk" >"$2/mk" && mv "$2/mk" "$2/$mk" ;;
    buildroot_twice) echo 'KELMAR_UTILS_VERSION = 9.9.9' >>"$2/$mk" ;;
    no_entries)
      awk '/^KELMAR_UTILS_SRC_ENTRIES/ { going = 1 } !going { print } going && !/\\$/ { going = 0 }' \
        "$2/$bb/kelmar-utils_$version.bb" >"$2/bb" && mv "$2/bb" "$2/$bb/kelmar-utils_$version.bb" ;;
    project_bumped | project_bumped_buildroot) ;;
    # A git checkout with every entry the recipe lists, plus one it does not
    # list, or less one it does.
    git_checkout | new_top_level | entry_gone)
      entries=$(awk '
        !going && /^KELMAR_UTILS_SRC_ENTRIES[ \t]*=/ { going = 1; sub(/^[^"]*"/, "") }
        going { cont = sub(/\\$/, ""); sub(/"[ \t]*$/, ""); line = line " " $0; if (!cont) going = 0 }
        END { print line }
      ' "$2/$bb/kelmar-utils_$version.bb")
      for e in $entries; do
        [ -e "$2/$e" ] || { mkdir "$2/$e" && : >"$2/$e/file"; }
      done
      case $1 in
        new_top_level) mkdir "$2/newdir" && : >"$2/newdir/file" ;;
        entry_gone) rm -r "$2/man" ;;
      esac
      : >"$2/.dotfile"
      git -C "$2" init -q && git -C "$2" add -A ;;
  esac
}
run_case() { # NAME CHECK-AGAINST EXPECTED-TEXT
  tree=$work/$1
  mkdir "$tree"
  cp -R "$src/packaging" "$tree/"
  mutate "$1" "$tree"
  out=$(sh "$check" "$tree" "$2" 2>&1)
  rc=$?
  if [ -z "$3" ]; then
    if [ $rc -ne 0 ] || [ -n "$out" ]; then
      echo "FAIL: $1: expected a pass, got status $rc: $out"
      status=1
    fi
    return
  fi
  if [ $rc -eq 0 ]; then
    echo "FAIL: $1: the check passed"
    status=1
  fi
  case $out in
    *"$3"*) ;;
    *) echo "FAIL: $1: expected \"$3\" in: $out"; status=1 ;;
  esac
}

run_case unchanged "$version" ""
run_case renamed_recipe "$version" "kelmar-utils_9.9.9.bb carries 9.9.9, the project is $version"
run_case no_recipe "$version" "no Yocto recipe kelmar-utils_<version>.bb"
run_case two_recipes "$version" "more than one Yocto recipe"
run_case recipe_sets_pv "$version" "sets PV"
run_case buildroot_version "$version" "KELMAR_UTILS_VERSION is 9.9.9, the project is $version"
run_case buildroot_no_version "$version" "sets no KELMAR_UTILS_VERSION"
run_case buildroot_twice "$version" "sets KELMAR_UTILS_VERSION more than once"
run_case project_bumped 9.9.9 "kelmar-utils_$version.bb carries $version, the project is 9.9.9"
run_case project_bumped_buildroot 9.9.9 "KELMAR_UTILS_VERSION is $version, the project is 9.9.9"
run_case no_entries "$version" "lists no KELMAR_UTILS_SRC_ENTRIES"
run_case git_checkout "$version" ""
run_case new_top_level "$version" "does not copy newdir: add it to KELMAR_UTILS_SRC_ENTRIES"
run_case entry_gone "$version" "copies man, which the checkout does not have"

# Without a version argument the check reads the project's own.
out=$(sh "$check" "$src" 2>&1) || { echo "FAIL: reading the version from CMakeLists.txt: $out"; status=1; }
exit $status
