/*
 * Builds assertion results that point to the first difference, and offers two plain string
 * searches.
 */
#include "testing/compare.h"

::testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // Stops at the shorter string's end, so "abc" against "abcd" differs at 3.
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got "
                                       << actual.size() << "; first difference at byte " << at;
}

::testing::AssertionResult SameText(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // A difference at 250 shows bytes 150 to 349 of each text; below 100 the excerpt starts at 0.
  size_t from = at < 100 ? 0 : at - 100;
  return ::testing::AssertionFailure()
         << "texts of " << expected.size() << " and " << actual.size() << " bytes differ at " << at
         << ":\n  \"" << expected.substr(from, 200) << "\"\n  \"" << actual.substr(from, 200)
         << "\"";
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a longer end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moving on by one byte finds "aa" twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}
