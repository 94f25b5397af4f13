/*
 * Runs header texts through the parser and the error line together, so a row fixes both the fault
 * chosen and the words shown for it, then checks when credentials count as empty and which fields
 * they give.
 */
#include "http/credentials.h"

#include <gtest/gtest.h>

namespace {

// The error line names the field only when it is one the program writes
// itself; the value is never shown.
TEST(HeaderFaultLine, NeverShowsTheValue) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"Authorization: Bearer s3cret", ""},
      {"Authorization s3cret", "Error: --header needs a header as Name: value"},
      {"X: s3cret\nY: z",
       "Error: the header of --header holds a line break or another control byte"},
      {"Host: s3cret", "Error: --header cannot set Host, which the program sets itself"},
  };
  for (const auto& c : cases) {
    const Estring line = HeaderFaultLine(ParseHeaderOption(c.text));
    EXPECT_STREQ(line.Text(), c.line) << c.text;
    // Checked apart from the exact text, so an expected line that was edited to quote the value
    // would still fail here.
    EXPECT_EQ(std::string(line.Text()).find("s3cret"), std::string::npos) << c.text;
  }
}

TEST(Credentials, GivesAFieldOfTheNameInAnyLetterCase) {
  Credentials credentials;
  EXPECT_TRUE(credentials.Empty());
  credentials.Headers.push_back({"authorization", "Bearer x"});
  EXPECT_FALSE(credentials.Empty());
  EXPECT_TRUE(credentials.Gives("Authorization"));
  EXPECT_FALSE(credentials.Gives("Accept"));
  Credentials netrc_only;
  netrc_only.NetrcUserInfo = "me:pw";
  EXPECT_FALSE(netrc_only.Empty());
}

}  // namespace
