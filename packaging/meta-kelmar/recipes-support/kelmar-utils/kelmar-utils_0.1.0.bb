# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
SUMMARY = "Run a program with chosen standard streams"
DESCRIPTION = "libkelmar_utils runs a child program with its standard input, \
output and error set to streams or files, waits for it and reports in one int \
whether it ended normally; a trace callback narrates each call. kelmar-run \
does the same from the shell."
SECTION = "libs"

LICENSE = "MIT"
# The whole file: a change to its text stops the build until someone has
# read it and updated the checksum. The project's recipe check holds it to
# LICENSE's own md5.
LIC_FILES_CHKSUM = "file://LICENSE;md5=dd01b044c4967ec0e477eab13f003d27"

# There is no public release to fetch. By default the recipe copies the
# sources from the checkout this layer sits in (KELMAR_UTILS_SRCTREE), with
# the local file fetcher: it only reads the checkout, so a read-only one
# serves, and it builds what is there, committed or not. Setting
# KELMAR_UTILS_GIT_URI (and SRCREV) fetches a revision from a git server
# instead. To work on the sources in place, use the externalsrc class from
# local.conf, as the class asks (the layer's README shows how).
KELMAR_UTILS_GIT_URI ??= ""
KELMAR_UTILS_SRCTREE ??= "${@os.path.normpath(os.path.join(d.getVar('FILE_DIRNAME'), '../../../..'))}"
# Every top-level entry of the checkout but its dot-files; the project's
# recipe_versions test fails when one is missing here.
KELMAR_UTILS_SRC_ENTRIES = "CHANGELOG.md CMakeLists.txt CMakePresets.json CMakePresets.json.license \
    CONTRIBUTING.md LICENSE LICENSES README.md abi bench cmake docs examples include man packaging \
    scripts src tests tools"
FILESEXTRAPATHS:prepend = "${KELMAR_UTILS_SRCTREE}:"
# Unpacked under ${BP}, as a release tarball would be, so that the default S
# holds in every supported release.
SRC_URI = "${@d.getVar('KELMAR_UTILS_GIT_URI') + ';destsuffix=' + d.getVar('BP') \
    if d.getVar('KELMAR_UTILS_GIT_URI') else ' '.join('file://' + e + ';subdir=' + d.getVar('BP') \
    for e in d.getVar('KELMAR_UTILS_SRC_ENTRIES').split())}"

inherit cmake ptest

# The suite needs googletest, which only meta-oe has. Without that layer the
# recipe builds without its ptest package, rather than stopping the parse
# with "Nothing PROVIDES 'googletest'" wherever ptest is a DISTRO_FEATURE.
PTEST_ENABLED = "${@bb.utils.contains('BBFILE_COLLECTIONS', 'openembedded-layer', \
    bb.utils.contains('DISTRO_FEATURES', 'ptest', '1', '0', d), '0', d)}"

PACKAGECONFIG ??= "tools ${@bb.utils.contains('PTEST_ENABLED', '1', 'tests', '', d)}"
PACKAGECONFIG[tools] = "-DKELMAR_BUILD_TOOLS=ON,-DKELMAR_BUILD_TOOLS=OFF"
# An empty KELMAR_GTEST_SOURCE_DIR: GoogleTest from the sysroot (the
# googletest recipe's CMake package), never the build machine's own
# /usr/src/googletest.
PACKAGECONFIG[tests] = "-DKELMAR_BUILD_TESTS=ON -DKELMAR_INSTALL_TESTS=ON -DKELMAR_GTEST_SOURCE_DIR=, \
    -DKELMAR_BUILD_TESTS=OFF -DKELMAR_INSTALL_TESTS=OFF,googletest"

# Warnings stay warnings: a newer compiler must not break the image build.
# Build type None: the distribution's CFLAGS (its optimisation, or a
# DEBUG_BUILD's) alone decide, instead of the project's own default type
# appending -O2 -g -DNDEBUG after them (oe-core's toolchain file names no type).
EXTRA_OECMAKE = "-DKELMAR_BUILD_EXAMPLES=OFF -DKELMAR_WERROR=OFF -DCMAKE_BUILD_TYPE=None"

# cmake --install already put the suite in PTEST_PATH; fail here, not on
# the device, if the two layouts ever part.
do_install_ptest() {
    if ${@bb.utils.contains('PACKAGECONFIG', 'tests', 'true', 'false', d)} && \
            [ ! -x ${D}${PTEST_PATH}/run-ptest ]; then
        bbfatal "the build installed no executable ${PTEST_PATH}/run-ptest"
    fi
}

# libkelmar_utils.so is the runtime library itself (its SONAME has no
# version), not a development link, so it belongs in the main package. The
# dev-so check flags only .so symlinks, and this is a regular file.
FILES_SOLIBSDEV = ""
FILES:${PN} += "${libdir}/libkelmar_utils.so"

PACKAGES =+ "kelmar-run"
FILES:kelmar-run = "${bindir}/kelmar-run"
SUMMARY:kelmar-run = "Run a program with chosen standard streams, from the shell"

# run-ptest is a plain POSIX shell script calling awk, sed, grep, mktemp,
# tee, date, env, cat, head, sort, tr and rm, and the tests' children are
# /bin/sh, /bin/echo, /bin/true, /bin/cat, /bin/sleep and /bin/touch: the
# basic utilities, which busybox or coreutils and its companions provide.
# VIRTUAL-RUNTIME_base-utils is the distribution's choice between them.
RDEPENDS:${PN}-ptest += "${VIRTUAL-RUNTIME_base-utils} \
    ${@bb.utils.contains('PACKAGECONFIG', 'tools', 'kelmar-run', '', d)}"
