#include "text/escape.h"

#include <gtest/gtest.h>

#include "text/ascii.h"

namespace {

// The space is 0x20, just above the control bytes, so it has to be named separately.
bool IsSpaceOrControl(char c) { return c == ' ' || IsAsciiControl(c); }

bool IsControlButTab(char c) { return c != '\t' && IsAsciiControl(c); }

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
    EXPECT_STREQ(c.escaped, EscapeBytes(c.text, IsSpaceOrControl, {c.prefix, c.digits}).Text())
        << c.text;
  }
}

// A terminal's visible form: \x and lower-case digits for ASCII controls
// but tab, and per coding what acts as a control from 0x80 up.
TEST(EscapeForTerminal, ControlsAndBrokenUtf8AreEscapedPerCoding) {
  const auto eight = TerminalCoding::kEightBit;
  const auto utf8 = TerminalCoding::kUtf8;
  const struct {
    TerminalCoding coding;
    const char* text;
    const char* escaped;
  } cases[] = {
      // C0 and DEL in either coding; tab is not of the class.
      {eight, "\x1b]0;t\x07\t\x7f", "\\x1b]0;t\\x07\t\\x7f"},
      {utf8, "\x1b]0;t\x07\t\x7f", "\\x1b]0;t\\x07\t\\x7f"},
      // C1 as single bytes: controls in 8 bits, stray continuations in UTF-8
      // (\x32 is the "2" of an OSC 2, which sets the title).
      {eight, "\x9d\x32;PWNED\x9c", "\\x9d2;PWNED\\x9c"},
      {utf8, "\x9d\x32;PWNED\x9c", "\\x9d2;PWNED\\x9c"},
      {eight, "\x80\x9f\xa0\xff", "\\x80\\x9f\xa0\xff"},
      // C1 as UTF-8 (U+009D, U+009C), and its edges U+0080, U+009F, U+00A0.
      {utf8, "\xc2\x9d\x32;PWNED\xc2\x9c", "\\xc2\\x9d2;PWNED\\xc2\\x9c"},
      {eight, "\xc2\x9d\x32;PWNED\xc2\x9c", "\xc2\\x9d2;PWNED\xc2\\x9c"},
      {utf8, "\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},
      // Well-formed UTF-8 stays whole, up to U+10FFFF; in 8 bits only the
      // bytes 0x80..0x9F within it are escaped.
      {utf8, "caf\xc3\xa9 \xc3\x9d \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "caf\xc3\xa9 \xc3\x9d \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {eight, "caf\xc3\xa9 \xc3\x9d \xe2\x82\xac", "caf\xc3\xa9 \xc3\\x9d \xe2\\x82\xac"},
      {utf8, "\xed\x9f\xbf\xee\x80\x80", "\xed\x9f\xbf\xee\x80\x80"},
      // Ill-formed UTF-8, byte by byte: overlong forms (U+009D in three
      // bytes among them), surrogates, past U+10FFFF, bytes never used.
      {utf8, "\xc0\x80\xc1\x9d", "\\xc0\\x80\\xc1\\x9d"},
      {utf8, "\xe0\x82\x9d\xf0\x8f\xbf\xbf", "\\xe0\\x82\\x9d\\xf0\\x8f\\xbf\\xbf"},
      {utf8, "\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
      {utf8, "\xf4\x90\x80\x80\xf5\x80", "\\xf4\\x90\\x80\\x80\\xf5\\x80"},
      {utf8, "\xfe\xff", "\\xfe\\xff"},
      // Cut sequences: at the end, before ASCII, before a whole character.
      {utf8, "\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
      {utf8, "\xe2\x82x", "\\xe2\\x82x"},
      {utf8, "\xe2\xc3\xa9", "\\xe2\xc3\xa9"},
      {utf8, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(
        c.escaped,
        EscapeForTerminal(c.text, IsControlButTab, c.coding, {"\\x", "0123456789abcdef"}).Text())
        << c.text << (c.coding == utf8 ? " (UTF-8)" : " (8 bits)");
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
