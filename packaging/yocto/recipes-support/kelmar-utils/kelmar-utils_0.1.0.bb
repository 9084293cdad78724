SUMMARY = "Run a program with chosen standard streams"
DESCRIPTION = "libkelmar_utils runs a child program with its standard input, \
output and error set to streams or files, waits for it and reports in one int \
whether it ended normally; a trace callback narrates each call. kelmar-run \
does the same from the shell."
SECTION = "libs"

# PLACEHOLDER: the project has no license file yet. Replace this with the
# real license and its LIC_FILES_CHKSUM as soon as it has one.
LICENSE = "CLOSED"

# There is no public release to fetch. By default the recipe builds, in
# place, the checkout this layer belongs to (externalsrc); EXTERNALSRC can
# point at another checkout. Setting KELMAR_UTILS_GIT_URI (and SRCREV) in
# local.conf or a bbappend fetches a revision from a git server instead.
KELMAR_UTILS_GIT_URI ??= ""
KELMAR_UTILS_SRCTREE ??= "${@os.path.normpath(os.path.join(d.getVar('FILE_DIRNAME'), '../../../..'))}"
SRC_URI = "${@d.getVar('KELMAR_UTILS_GIT_URI') + ';destsuffix=' + d.getVar('BP') if d.getVar('KELMAR_UTILS_GIT_URI') else ''}"
EXTERNALSRC ??= "${@'' if d.getVar('KELMAR_UTILS_GIT_URI') else d.getVar('KELMAR_UTILS_SRCTREE')}"

inherit cmake ptest externalsrc

# The tests need GoogleTest, so they are built only for the ptest package.
PACKAGECONFIG ??= "tools ${@bb.utils.contains('PTEST_ENABLED', '1', 'tests', '', d)}"
PACKAGECONFIG[tools] = "-DKELMAR_BUILD_TOOLS=ON,-DKELMAR_BUILD_TOOLS=OFF"
# GoogleTest from the sysroot (the googletest recipe), never the build
# machine's own /usr/src/googletest.
PACKAGECONFIG[tests] = "-DKELMAR_BUILD_TESTS=ON -DKELMAR_INSTALL_TESTS=ON \
    -DKELMAR_GTEST_SOURCE_DIR=${RECIPE_SYSROOT}${prefix}/src/googletest,\
    -DKELMAR_BUILD_TESTS=OFF -DKELMAR_INSTALL_TESTS=OFF,googletest"

# Warnings stay warnings: a newer compiler must not break the image build.
# Build type None: the distribution's CFLAGS (its optimisation, or a
# DEBUG_BUILD's) alone decide, instead of the project's own default type
# appending -O2 -g -DNDEBUG after them.
EXTRA_OECMAKE = "-DKELMAR_BUILD_EXAMPLES=OFF -DKELMAR_WERROR=OFF -DCMAKE_BUILD_TYPE=None"

# cmake --install already put the suite in PTEST_PATH; fail here, not on
# the device, if the two layouts ever part.
do_install_ptest() {
    if [ ! -x ${D}${PTEST_PATH}/run-ptest ]; then
        bbfatal "the build installed no executable ${PTEST_PATH}/run-ptest"
    fi
}

# libkelmar_utils.so is the runtime library itself (its SONAME has no
# version), not a development link, so it belongs in the main package; the
# dev-so check, which guards against development links outside -dev, is
# told that this one is meant to be there.
FILES_SOLIBSDEV = ""
FILES:${PN} += "${libdir}/libkelmar_utils.so"
INSANE_SKIP:${PN} += "dev-so"

PACKAGES =+ "kelmar-run"
FILES:kelmar-run = "${bindir}/kelmar-run"
SUMMARY:kelmar-run = "Run a program with chosen standard streams, from the shell"

# The tests' children are /bin/sh, /bin/echo and /bin/true, and run-ptest
# is a plain POSIX shell script: busybox provides all of them.
RDEPENDS:${PN}-ptest += "busybox ${@bb.utils.contains('PACKAGECONFIG', 'tools', 'kelmar-run', '', d)}"
