# SPDX-FileCopyrightText: 2026 the kelmar-utils authors
# SPDX-License-Identifier: MIT
################################################################################
#
# kelmar-utils
#
################################################################################

KELMAR_UTILS_VERSION = 0.1.0
# There is no public release to download: by default this builds the
# checkout the external tree belongs to. For a git server instead, set on
# the make command line KELMAR_UTILS_SITE=<url> KELMAR_UTILS_SITE_METHOD=git
# KELMAR_UTILS_VERSION=<tag or commit>, or use KELMAR_UTILS_OVERRIDE_SRCDIR
# in local.mk for another checkout.
KELMAR_UTILS_SITE ?= $(realpath $(BR2_EXTERNAL_KELMAR_UTILS_PATH)/../..)
KELMAR_UTILS_SITE_METHOD ?= local
# Build trees inside a checkout are not part of the sources.
KELMAR_UTILS_OVERRIDE_SRCDIR_RSYNC_EXCLUSIONS = --exclude=/build
# legal-info copies LICENSE and checks it against kelmar-utils.hash.
KELMAR_UTILS_LICENSE = MIT
KELMAR_UTILS_LICENSE_FILES = LICENSE
KELMAR_UTILS_INSTALL_STAGING = YES

# Warnings stay warnings: a newer compiler must not break the build. No
# build type here: the project takes the one Buildroot's toolchain file
# sets (its flags are Buildroot's own BR2_OPTIMIZE_* and debug settings).
KELMAR_UTILS_CONF_OPTS = -DKELMAR_BUILD_EXAMPLES=OFF -DKELMAR_WERROR=OFF

ifeq ($(BR2_PACKAGE_KELMAR_UTILS_TOOL),y)
KELMAR_UTILS_CONF_OPTS += -DKELMAR_BUILD_TOOLS=ON
else
KELMAR_UTILS_CONF_OPTS += -DKELMAR_BUILD_TOOLS=OFF
endif

ifeq ($(BR2_PACKAGE_KELMAR_UTILS_TESTS),y)
KELMAR_UTILS_DEPENDENCIES += gtest
# GoogleTest from staging (the gtest package's CMake package); the empty
# source directory keeps the build machine's own /usr/src/googletest out.
KELMAR_UTILS_CONF_OPTS += -DKELMAR_BUILD_TESTS=ON -DKELMAR_INSTALL_TESTS=ON \
	-DKELMAR_GTEST_SOURCE_DIR=
else
KELMAR_UTILS_CONF_OPTS += -DKELMAR_BUILD_TESTS=OFF -DKELMAR_INSTALL_TESTS=OFF
endif

$(eval $(cmake-package))
