#!/bin/sh
# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
# Shows that the recipe check catches each way a recipe can drift from the
# project (its version; the Yocto recipe's list of top-level entries against
# what git tracks; the licence fields, and the checksums of the licence
# text), and passes the tree as it is.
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

# edit FILE SED-SCRIPT: FILE changed in place, by any sed.
edit() { sed "$2" "$1" >"$1.new" && mv "$1.new" "$1"; }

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
    recipe_closed) edit "$2/$bb/kelmar-utils_$version.bb" 's/^LICENSE = .*/LICENSE = "CLOSED"/' ;;
    recipe_no_licence) edit "$2/$bb/kelmar-utils_$version.bb" '/^LICENSE = /d' ;;
    recipe_no_chksum) edit "$2/$bb/kelmar-utils_$version.bb" '/^LIC_FILES_CHKSUM = /d' ;;
    recipe_wrong_md5) edit "$2/$bb/kelmar-utils_$version.bb" 's/md5=[0-9a-f]*/md5=0123456789abcdef0123456789abcdef/' ;;
    recipe_chksum_other_file) edit "$2/$bb/kelmar-utils_$version.bb" 's,file://LICENSE;,file://COPYING;,' ;;
    recipe_licence_not_copied) edit "$2/$bb/kelmar-utils_$version.bb" 's/ LICENSE / /' ;;
    licence_text_changed | licence_text_changed_hash) echo "Some other terms." >>"$2/LICENSE" ;;
    buildroot_no_licence) edit "$2/$mk" '/^KELMAR_UTILS_LICENSE = /d' ;;
    buildroot_licence_twice) echo 'KELMAR_UTILS_LICENSE = MIT' >>"$2/$mk" ;;
    buildroot_wrong_licence) edit "$2/$mk" 's/^KELMAR_UTILS_LICENSE = .*/KELMAR_UTILS_LICENSE = unknown/' ;;
    buildroot_no_licence_files) edit "$2/$mk" '/^KELMAR_UTILS_LICENSE_FILES = /d' ;;
    buildroot_no_hash) edit "$2/${mk%.mk}.hash" '/  LICENSE$/d' ;;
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
  cp -R "$src/packaging" "$src/LICENSE" "$tree/"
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
run_case recipe_closed "$version" "LICENSE is \"CLOSED\", the project's licence is MIT"
run_case recipe_no_licence "$version" "kelmar-utils_$version.bb: LICENSE is not set"
run_case recipe_no_chksum "$version" "LIC_FILES_CHKSUM is not set"
run_case recipe_wrong_md5 "$version" "gives LICENSE md5 0123456789abcdef0123456789abcdef, the file's is"
run_case recipe_chksum_other_file "$version" "LIC_FILES_CHKSUM does not name file://LICENSE"
run_case recipe_licence_not_copied "$version" "names LICENSE, which KELMAR_UTILS_SRC_ENTRIES does not copy"
run_case licence_text_changed_hash "$version" "kelmar-utils.hash gives LICENSE sha256"
run_case licence_text_changed "$version" "LIC_FILES_CHKSUM gives LICENSE md5"
run_case buildroot_no_licence "$version" "Buildroot's KELMAR_UTILS_LICENSE is not set"
run_case buildroot_licence_twice "$version" "Buildroot's KELMAR_UTILS_LICENSE is set more than once"
run_case buildroot_wrong_licence "$version" "KELMAR_UTILS_LICENSE is unknown, the project's licence is MIT"
run_case buildroot_no_licence_files "$version" "KELMAR_UTILS_LICENSE_FILES is not set"
run_case buildroot_no_hash "$version" "kelmar-utils.hash gives no sha256 for LICENSE"

# Without a version argument the check reads the project's own.
out=$(sh "$check" "$src" 2>&1) || { echo "FAIL: reading the version from CMakeLists.txt: $out"; status=1; }
exit $status
