#include "http/netrc.h"

#include <gtest/gtest.h>

#include <string>

#include "http/credentials.h"

namespace {

// Each case looks up the host "files.example".
TEST(FindNetrcLogin, ReadsTheFileAsCurlDoes) {
  struct Case {
    const char* name;
    std::string text;
    bool found;
    const char* login;
    const char* password;
  };
  const Case cases[] = {
      {"one line", "machine files.example login me password pw\n", true, "me", "pw"},
      {"over lines and tabs", "machine\tfiles.example\n  login me\n\tpassword pw", true, "me",
       "pw"},
      {"the host in another case", "machine FILES.Example login me password pw", true, "me", "pw"},
      {"another host only", "machine other.example login me password pw", false, "", ""},
      {"the first machine wins",
       "machine files.example login first password 1\nmachine files.example login second "
       "password 2",
       true, "first", "1"},
      {"default when no machine names it",
       "machine other.example login other password o\ndefault login anyone password any", true,
       "anyone", "any"},
      {"a machine after default still wins",
       "default login anyone password any\nmachine files.example login me password pw", true, "me",
       "pw"},
      {"a login without password", "machine files.example login me", true, "me", ""},
      {"a password without login", "machine files.example password pw", false, "", ""},
      {"quoted values with escapes",
       "machine files.example login \"my name\" password \"p\\\"w\\\\d\\tx\"", true, "my name",
       "p\"w\\d\tx"},
      {"a quote left open", "machine files.example login me password \"open end", true, "me",
       "open end"},
      {"a comment line",
       "# machine files.example login commented password c\nmachine files.example login me "
       "password pw",
       true, "me", "pw"},
      {"a macro up to an empty line",
       "macdef init\nmachine files.example login inmacro password m\n\nmachine files.example "
       "login me password pw",
       true, "me", "pw"},
      {"other words skipped", "machine files.example account acct login me port 21 password pw",
       true, "me", "pw"},
      {"CR LF line ends", "machine files.example\r\nlogin me\r\npassword pw\r\n", true, "me", "pw"},
      {"a login before any machine", "login stray password s", false, "", ""},
      {"empty", "", false, "", ""},
      {"a keyword without its value", "machine files.example login", false, "", ""},
      {"keywords as values", "machine files.example login machine password macdef", true, "machine",
       "macdef"},
      {"a second login in an entry", "machine files.example login one login two password p", true,
       "two", "p"},
  };
  for (const Case& c : cases) {
    const NetrcLogin login = FindNetrcLogin(c.text, "files.example");
    EXPECT_EQ(login.Found, c.found) << c.name;
    EXPECT_STREQ(login.Login.Text(), c.login) << c.name;
    EXPECT_STREQ(login.Password.Text(), c.password) << c.name;
  }
}

TEST(FindNetrcLogin, LooksUpAnIpv6LiteralWithoutItsBrackets) {
  const NetrcLogin login = FindNetrcLogin("machine ::1 login me password pw", "[::1]");
  EXPECT_TRUE(login.Found);
  EXPECT_STREQ(NetrcUserInfo(login).Text(), "me:pw");
  EXPECT_STREQ(NetrcUserInfo(NetrcLogin()).Text(), "");
}

}  // namespace
