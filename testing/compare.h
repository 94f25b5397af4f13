// Comparisons for test assertions, in GoogleTest's terms where they report.
//
// SameBytes compares byte strings of any size (files, bodies) and, when they
// differ, names the sizes and the first differing byte instead of printing
// both whole. Only test programs link this (fuzz targets have no GoogleTest).
#ifndef TUGLINE_TESTING_COMPARE_H
#define TUGLINE_TESTING_COMPARE_H

#include <gtest/gtest.h>

#include <string>

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);

bool EndsWith(const std::string& text, const std::string& end);

#endif  // TUGLINE_TESTING_COMPARE_H
