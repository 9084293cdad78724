// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The public header compiles as C++ too, and a C caller links and runs.
#include <gtest/gtest.h>

#include <type_traits>

#include "kelmar_utils.h"

extern "C" int kelmar_header_c99_check(void);

namespace {

static_assert(std::is_same_v<exec_print_fn, void (*)(const char *)>);
static_assert(std::is_same_v<decltype(&exec_cat_file), int (*)(const char *, FILE *)>);

TEST(HeaderTest, CCallerRunsEveryFunction) { EXPECT_EQ(kelmar_header_c99_check(), 0); }

}  // namespace
