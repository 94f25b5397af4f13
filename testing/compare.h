// Comparisons for test assertions, in GoogleTest's terms where they report.
//
// SameBytes compares byte strings of any size (files, bodies) and, when they
// differ, names the sizes and the first differing byte instead of printing
// both whole. WithoutRates makes console text comparable byte for byte.
// Only test programs link this (fuzz targets have no GoogleTest).
#ifndef TUGLINE_TESTING_COMPARE_H
#define TUGLINE_TESTING_COMPARE_H

#include <gtest/gtest.h>

#include <string>

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);

bool EndsWith(const std::string& text, const std::string& end);

// The text without the transfer rate (" N cps") of its progress lines, which
// depends on the clock; the rest of each line stays.
std::string WithoutRates(std::string text);

// Under CI (environment CI=true) a test must not pass by skipping: what it
// lacks (root, nginx) is then a failure.
bool UnderCi();

// Skips the test with the reason, or fails it under CI.
#define SKIP_OR_FAIL_UNDER_CI(reason)  \
  do {                                 \
    if (UnderCi()) FAIL() << (reason); \
    GTEST_SKIP() << (reason);          \
  } while (false)

#endif  // TUGLINE_TESTING_COMPARE_H
