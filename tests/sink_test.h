/* SPDX-FileCopyrightText: 2026 the kelmar-utils authors */
/* SPDX-License-Identifier: MIT */
// A fixture whose child output goes to one file (the sink), with the trace
// captured, and that checks no child is left behind.
#ifndef KELMAR_TESTS_SINK_TEST_H
#define KELMAR_TESTS_SINK_TEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace kelmar_test {

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::fopen(dir_.file("sink").c_str(), "w+");
    ASSERT_NE(sink_, nullptr);
  }
  void TearDown() override {
    std::fclose(sink_);
    EXPECT_TRUE(no_zombie_children());
  }
  std::string sink_text() {
    std::fflush(sink_);
    return read_file(dir_.file("sink"));
  }

  TempDir dir_;
  FILE *sink_ = nullptr;
  TraceCapture trace_;
};

}  // namespace kelmar_test

#endif
