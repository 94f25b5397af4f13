// Comparisons for test assertions, in GoogleTest's terms where they report.
//
// SameBytes compares byte strings of any size (files, bodies) and, when they
// differ, names the sizes and the first differing byte instead of printing
// both whole. SKIP_OR_FAIL_UNDER_CI skips a test that lacks what it needs,
// except under CI. Only test programs link this (fuzz targets have no GoogleTest).
#ifndef TUGLINE_TESTING_COMPARE_H
#define TUGLINE_TESTING_COMPARE_H

#include <gtest/gtest.h>

#include <string>

#include "testing/under_ci.h"

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);
// SameBytes for text such as console output: the failure also shows up to
// 200 bytes of each around the first difference.
::testing::AssertionResult SameText(const std::string& expected, const std::string& actual);

bool EndsWith(const std::string& text, const std::string& end);

// How often part stands in text, overlapping places counted.
size_t CountOf(const std::string& text, const std::string& part);

// Skips the test with the reason, or fails it under CI.
#define SKIP_OR_FAIL_UNDER_CI(reason)  \
  do {                                 \
    if (UnderCi()) FAIL() << (reason); \
    GTEST_SKIP() << (reason);          \
  } while (false)

#endif  // TUGLINE_TESTING_COMPARE_H
