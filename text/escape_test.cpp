/*
 * Checks escaping and searching with classes of space and control bytes, on texts with UTF-8
 * bytes, on empty texts and with two kinds of prefix.
 */
#include "text/escape.h"

#include <gtest/gtest.h>

#include "text/ascii.h"

namespace {

// The space is 0x20, just above the control bytes, so it has to be named separately.
bool IsSpaceOrControl(char c) { return c == ' ' || IsAsciiControl(c); }

// '%' is not in the class, so "100%" keeps its sign even where '%' is the prefix: the function
// does not escape its own prefix.
TEST(EscapeBytes, OnlyBytesOfTheClassAreEscaped) {
  const struct {
    const char* text;
    const char* prefix;
    const char* digits;
    const char* escaped;
  } cases[] = {
      {"a b\n", "%", "0123456789ABCDEF", "a%20b%0A"},
      {"\x1b]0;\x7f", "\\x", "0123456789abcdef", "\\x1b]0;\\x7f"},
      {"caf\xc3\xa9 100%", "%", "0123456789ABCDEF", "caf\xc3\xa9%20100%"},
      {"", "%", "0123456789ABCDEF", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.escaped, EscapeBytes(c.text, IsSpaceOrControl, c.prefix, c.digits).Text())
        << c.text;
  }
}

TEST(HoldsAnyOf, FindsAByteOfTheClassAnywhere) {
  EXPECT_FALSE(HoldsAnyOf("files.example", IsAsciiControl));
  EXPECT_FALSE(HoldsAnyOf("", IsAsciiControl));
  // The tab is 0x09, a control byte; the space in the last check matches only because the other
  // class is used.
  EXPECT_TRUE(HoldsAnyOf("a\tb", IsAsciiControl));
  EXPECT_TRUE(HoldsAnyOf("end\x7f", IsAsciiControl));
  EXPECT_FALSE(HoldsAnyOf("caf\xc3\xa9", IsAsciiControl));
  EXPECT_TRUE(HoldsAnyOf("a b", IsSpaceOrControl));
}

}  // namespace
