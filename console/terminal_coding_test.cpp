#include "console/terminal_coding.h"

#include <gtest/gtest.h>

namespace {

TEST(CodingOfLocale, TheFirstNamedLocaleSaysWhetherTheTerminalReadsUtf8) {
  const auto eight = TerminalCoding::kEightBit;
  const auto utf8 = TerminalCoding::kUtf8;
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    TerminalCoding coding;
  } cases[] = {
      // Codesets, in the spellings the C library takes.
      {nullptr, nullptr, "C.UTF-8", utf8},
      {nullptr, nullptr, "en_US.utf8", utf8},
      {nullptr, nullptr, "ja_JP.UTF8", utf8},
      {nullptr, nullptr, "de_DE.UTF-8@euro", utf8},
      {nullptr, nullptr, "de_DE.ISO-8859-15@euro", eight},
      {nullptr, nullptr, "en_US.UTF-16", eight},
      {nullptr, nullptr, "en_US.UTF-8x", eight},
      // No codeset, or no locale at all: the C locale's 8 bits.
      {nullptr, nullptr, "C", eight},
      {nullptr, nullptr, "POSIX", eight},
      {nullptr, nullptr, "en_US", eight},
      {nullptr, nullptr, "UTF-8", eight},
      {nullptr, nullptr, "de_DE@utf8", eight},
      {nullptr, nullptr, nullptr, eight},
      // LC_ALL before LC_CTYPE before LANG; an empty one counts as unset.
      {"C", "C.UTF-8", "C.UTF-8", eight},
      {"C.UTF-8", "C", "C", utf8},
      {nullptr, "C", "C.UTF-8", eight},
      {nullptr, "C.UTF-8", "C", utf8},
      {"", "", "C.UTF-8", utf8},
      {"", "C.UTF-8", "C", utf8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.coding, CodingOfLocale(c.lc_all, c.lc_ctype, c.lang))
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
