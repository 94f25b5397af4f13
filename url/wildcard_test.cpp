#include "url/wildcard.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  int expected;
};

template <std::size_t N>
void ExpectMatches(const MatchCase (&cases)[N]) {
  for (const MatchCase& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.expected)
        << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

const MatchCase kMatchCases[] = {
    {"*[^a-z]*", "http", 0},
    {"*[^a-z]*", "HTTP", 0},
    {"*[^a-z]*", "Ftp", 0},
    {"*[^a-z]*", "ht-tp", 1},
    {"*[^a-z]*", "h2", 1},
    {"*[^a-z]*", "", 0},
    {"*[^a-z]*", "http ", 1},
    {"", "", 1},
    {"", "a", 0},
    {"*", "", 1},
    {"?", "", 0},
    {"??", "x", 0},
    {"a?c", "ac", 0},
    {"a*c", "ABC", 1},
    {"a*c", "abcd", 0},
    {"*.txt", "FILE.TXT", 1},
    {"*.txt", "file.txt.bak", 0},
    {"[B-D]", "c", 1},
    {"[^a-c]", "B", 0},
    {"[^a-c]", "d", 1},
    {"[a-]", "~", 1},
    {"[-c]", "!", 1},
    {"[-c]", "d", 1},
    {"[z-a]", "m", 0},
    {"[a-c-e]", "e", 1},
    {"[a-z^m]", "m", 0},
    {"[a-z^m]", "n", 1},
    {"[^a-z^m]", "M", 1},
    {"[]", "a", 0},
    {"[^]", "a", 1},
    {"[^]", "", 0},
    {"[]a]", "a]", 0},
    {"[ab", "[ab", 1},
    {"{a,b}", "B", 1},
    {"{a,b}", "c", 0},
    {"{a,b}", "{a,b}", 1},
    {"{a,b}c", "bc", 1},
    {"{,s}x", "x", 1},
    {"{,s}x", "sx", 1},
    {"{a,}", "", 1},
    {"{}", "{}", 1},
    {"{}", "", 0},
    {"{*,x}", "*", 1},
    {"{*,x}", "abc", 0},
    {"{?b,c}", "ab", 1},
    {"{?b,c}", "b", 0},
    {"{[xy]z,q}", "YZ", 1},
    {"{[^a]}", "", 0},
    {"{a,{b,c}}", "c}", 1},
    {"{ab,a}b", "ab", 1},
    {"{x[a,b]y,z}", "x,y", 1},
    {"{x[a,b]y,z}", "b]y", 0},
    {"*{x,y}", "aay", 1},
};

TEST(WildcardMatchTest, MatchesTheWholeTextAgainstTheWholePattern) { ExpectMatches(kMatchCases); }

// The scheme test: a candidate is refused exactly when it holds a character
// that is not an ASCII letter.
TEST(WildcardMatchTest, SchemePatternFindsNonLetters) {
  const MatchCase kSchemes[] = {
      {"*[^a-z]*", "http", 0}, {"*[^a-z]*", "HTTP", 0},
      {"*[^a-z]*", "h2", 1},   {"*[^a-z]*", "svn+ssh", 1},
      {"*[^a-z]*", "", 0},     {"*[^a-z]*", "http ", 1},
      {"*[^a-z]*", "Zz", 0},   {"*[^a-z]*", "\xC3\xA9t\xC3\xA9", 1},
      {"*[^a-z]*", "[", 1},    {"*[^a-z]*", "`", 1},
  };
  ExpectMatches(kSchemes);
}

// Only ASCII letters have a case; after a member from 128 up a '-' is an
// ordinary member, not a range.
TEST(WildcardMatchTest, BytesFromTheUpperHalf) {
  const MatchCase kHighBytes[] = {
      {"\xE9", "\xC9", 0},        {"\xE9", "\xE9", 1},     {"[\xC9]", "\xE9", 0},
      {"[\xE0-\xFF]", "\xE9", 0}, {"[\xE0-\xFF]", "-", 1}, {"[\xE0-\xFF]", "\xFF", 1},
      {"[~-\xFF]", "\xE9", 1},    {"?", "\xFF", 1},
  };
  ExpectMatches(kHighBytes);
}

// An alternative that failed stays failed: a set after the failing element
// is passed over, whatever it would make of the text.
TEST(WildcardMatchTest, FailedAlternativeStaysFailed) {
  const MatchCase kAlternatives[] = {
      {"{x[ab]}", "a", 0}, {"{x[ab]}", "xa", 1},    {"{x[ab],b}", "b", 1},
      {"{x?}", "a", 0},    {"{[^x]y,z}q", "zq", 1},
  };
  ExpectMatches(kAlternatives);
}

TEST(MatchBracketSetTest, LeavesThePositionOnTheClosingBracket) {
  struct SetCase {
    const char* pattern;
    int c;
    int expected;
    int closing;
  };
  const SetCase kSets[] = {
      {"[a-c]x", 'b', 1, 4},  {"[^a-c]x", 'b', 0, 5}, {"[]x", 'x', 0, 1},  {"[a-]x", 255, 1, 3},
      {"[-]x", 0, 1, 2},      {"[^]x", 0, 1, 2},      {"[A]]", 'a', 1, 2}, {"[\xE0-]", '-', 1, 3},
      {"[\xE0-]", 'z', 0, 3}, {"[a-c-]", 'z', 1, 5},
  };
  for (const SetCase& c : kSets) {
    const char* position = c.pattern;
    EXPECT_EQ(MatchBracketSet(position, c.c), c.expected) << c.pattern << " with " << c.c;
    EXPECT_EQ(position - c.pattern, c.closing) << c.pattern;
  }
}

}  // namespace
