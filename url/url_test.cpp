#include "url/url.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ParseCase {
  const char* text;
  const char* scheme;
  const char* user_info;
  const char* host_name;
  int32_t port_number;
  const char* path;
  const char* rebuilt;
};

// Texts compare byte for byte here: Estring's own comparisons ignore case,
// and the scheme and host keep theirs.
const ParseCase kParseCases[] = {
    {"http://srv/dir/file.zip", "http", "", "srv", 80, "/dir/file.zip", "http://srv/dir/file.zip"},
    {"HTTP://Srv:81/a/b?x=1#top", "HTTP", "", "Srv", 81, "/a/b?x=1#top",
     "HTTP://Srv:81/a/b?x=1#top"},
    {"srv", "http", "", "srv", 80, "", "http://srv"},
    {"srv:81/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://name@srv/x", "http", "name", "srv", 80, "/x", "http://name@srv/x"},
    {"http://srv/a@b", "http", "srv/a", "b", 80, "", "http://srv/a@b"},
    {"http://@srv/", "http", "", "srv", 80, "/", "http://srv/"},
    {"ftp://srv/x", "ftp", "", "srv", 80, "/x", "ftp://srv/x"},
    {"h2://srv/x", "http", "", "h2", 0, "//srv/x", "http://h2:0//srv/x"},
    {"http:/srv", "http", "", "http", 0, "/srv", "http://http:0/srv"},
    {"://srv/x", "", "", "srv", 80, "/x", "://srv/x"},
    {"http://srv:/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv:abc/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv: 81/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:-1/x", "http", "", "srv", -1, "/x", "http://srv:-1/x"},
    {"http://srv:0080/x", "http", "", "srv", 80, "/x", "http://srv/x"},
    {"http://10.0.0.1:81/", "http", "", "10.0.0.1", 81, "/", "http://10.0.0.1:81/"},
    // A host in brackets ends at its ']', and the port follows it.
    {"http://[::1]:81/", "http", "", "[::1]", 81, "/", "http://[::1]:81/"},
    {"http://[::1]/f", "http", "", "[::1]", 80, "/f", "http://[::1]/f"},
    {"https://[2001:db8::1]/", "https", "", "[2001:db8::1]", 443, "/", "https://[2001:db8::1]/"},
    {"https://[::1]:80/x", "https", "", "[::1]", 80, "/x", "https://[::1]:80/x"},
    {"u:p@[::1]:8080", "http", "u:p", "[::1]", 8080, "", "http://u:p@[::1]:8080"},
    {"http://[::1]:/x", "http", "", "[::1]", 0, "/x", "http://[::1]:0/x"},
    {"http://[srv]:81/", "http", "", "[srv]", 81, "/", "http://[srv]:81/"},
    {"http://[::1]x:81/", "http", "", "[::1]x", 81, "/", "http://[::1]x:81/"},
    {"http://[::1:81/", "http", "", "[", 0, "/", "http://[:0/"},
    {"http://srv?q=a:b", "http", "", "srv?q=a", 0, "", "http://srv?q=a:0"},
    {"http://srv/p?q=a:b", "http", "", "srv", 80, "/p?q=a:b", "http://srv/p?q=a:b"},
    {"", "http", "", "", 80, "", "http://"},
    // User information: the last '@' ends it, and the port is looked for in
    // the host part only.
    {"http://user:p@ss:w@host/x", "http", "user:p@ss:w", "host", 80, "/x",
     "http://user:p@ss:w@host/x"},
    {"user:pw@host:81/x", "http", "user:pw", "host", 81, "/x", "http://user:pw@host:81/x"},
    {"user://pw@host/x", "user", "pw", "host", 80, "/x", "user://pw@host/x"},
    {"svn+ssh://srv/x", "http", "", "svn+ssh", 0, "//srv/x", "http://svn+ssh:0//srv/x"},
    // The port text as atoi reads it; values beyond 32 bits wrap around.
    {"http://srv:+81/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:\t\n81x/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:--81/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv:- 81/x", "http", "", "srv", 0, "/x", "http://srv:0/x"},
    {"http://srv:4294967377/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:18446744073709551697/x", "http", "", "srv", 81, "/x", "http://srv:81/x"},
    {"http://srv:2147483648/x", "http", "", "srv", -2147483647 - 1, "/x",
     "http://srv:-2147483648/x"},
    {"http://srv:-2147483649/x", "http", "", "srv", 2147483647, "/x", "http://srv:2147483647/x"},
    {"http://srv:99999999999999999999999/x", "http", "", "srv", -159383553, "/x",
     "http://srv:-159383553/x"},
    // https, in any letter case, has its own default port; 443 is left out
    // of its rebuilt text as 80 is of http's, and every other port is shown.
    {"https://srv/x", "https", "", "srv", 443, "/x", "https://srv/x"},
    {"HTTPS://Srv:443/x", "HTTPS", "", "Srv", 443, "/x", "HTTPS://Srv/x"},
    {"hTTpS://srv:0443", "hTTpS", "", "srv", 443, "", "hTTpS://srv"},
    {"https://srv:80/x", "https", "", "srv", 80, "/x", "https://srv:80/x"},
    {"https://srv:8443/x", "https", "", "srv", 8443, "/x", "https://srv:8443/x"},
    {"https://srv:/x", "https", "", "srv", 0, "/x", "https://srv:0/x"},
    {"https://user:pw@srv/x", "https", "user:pw", "srv", 443, "/x", "https://user:pw@srv/x"},
    {"http://srv:443/x", "http", "", "srv", 443, "/x", "http://srv:443/x"},
    {"httpsx://srv/x", "httpsx", "", "srv", 80, "/x", "httpsx://srv/x"},
    {"https:/srv", "http", "", "https", 0, "/srv", "http://https:0/srv"},
};

TEST(UrlTest, ParsesAndRebuilds) {
  for (const ParseCase& c : kParseCases) {
    ParsedUrl url(c.text);
    EXPECT_STREQ(url.Scheme.Text(), c.scheme) << c.text;
    EXPECT_STREQ(url.UserInfo.Text(), c.user_info) << c.text;
    EXPECT_STREQ(url.HostName.Text(), c.host_name) << c.text;
    EXPECT_EQ(url.PortNumber, c.port_number) << c.text;
    EXPECT_STREQ(url.Path.Text(), c.path) << c.text;
    EXPECT_STREQ(url.ToString().Text(), c.rebuilt) << c.text;
  }
}

TEST(UrlTest, OnlyHttpsInAnyCaseIsHttps) {
  struct SchemeCase {
    const char* text;
    bool https;
    int32_t default_port;
  };
  const SchemeCase kSchemeCases[] = {
      {"https://srv/", true, 443},  {"HTTPS://srv/", true, 443}, {"HttpS://srv:81/", true, 443},
      {"http://srv/", false, 80},   {"srv", false, 80},          {"ftp://srv/", false, 80},
      {"httpss://srv/", false, 80}, {"://srv/", false, 80},      {"https:srv", false, 80},
  };
  for (const SchemeCase& c : kSchemeCases) {
    ParsedUrl url(c.text);
    EXPECT_EQ(url.IsHttps(), c.https) << c.text;
    EXPECT_EQ(url.DefaultPort(), c.default_port) << c.text;
  }
}

TEST(UrlTest, LeavesTheCallersTextUnchanged) {
  const char* kText = "HTTP://User:Pw@Srv:81/A/b?x=1";
  Estring text(kText);
  ParsedUrl url(text);
  EXPECT_STREQ(text.Text(), kText);
  EXPECT_STREQ(url.ToString().Text(), kText);
}

// A ParsedUrl is a value: a copy or an assignment carries every part, and the
// copy lives on when the ParsedUrl it came from is gone.
TEST(UrlTest, CopiesAndAssignsAsAValue) {
  std::vector<ParsedUrl> kept;
  {
    const ParsedUrl original("https://user:pw@Srv:8443/a/b?x=1");
    kept.push_back(original);
    kept.emplace_back("http://placeholder/");
    kept.back() = original;
  }
  for (const ParsedUrl& copy : kept) {
    EXPECT_STREQ(copy.Scheme.Text(), "https");
    EXPECT_STREQ(copy.UserInfo.Text(), "user:pw");
    EXPECT_STREQ(copy.HostName.Text(), "Srv");
    EXPECT_EQ(copy.PortNumber, 8443);
    EXPECT_STREQ(copy.Path.Text(), "/a/b?x=1");
    EXPECT_STREQ(copy.ToString().Text(), "https://user:pw@Srv:8443/a/b?x=1");
    EXPECT_TRUE(copy.IsHttps());
  }
}

TEST(UrlTest, MaskedUrlTextHidesOnlyThePassword) {
  struct MaskCase {
    const char* text;
    const char* masked;
  };
  const MaskCase kMaskCases[] = {
      {"http://user:secret@srv:81/x", "http://user:****@srv:81/x"},
      {"http://user:p@ss:w@host/x", "http://user:****@host/x"},
      {"user:pw@host/x", "http://user:****@host/x"},
      {"http://user:@srv/", "http://user:****@srv/"},
      {"http://user@srv/x", "http://user@srv/x"},
      {"http://srv:8080/x", "http://srv:8080/x"},
      {"HTTP://Srv/x", "HTTP://Srv/x"},
      {"https://user:secret@srv:443/x", "https://user:****@srv/x"},
      {"https://user:secret@srv:80/x", "https://user:****@srv:80/x"},
  };
  for (const MaskCase& c : kMaskCases) {
    ParsedUrl url(c.text);
    EXPECT_STREQ(MaskedUrlText(url).Text(), c.masked) << c.text;
  }
}

TEST(UrlTest, TextWithoutUserInfoKeepsNoCredentials) {
  struct Case {
    const char* text;
    const char* kept;
  };
  const Case cases[] = {
      {"http://user:secret@srv:81/x?q=1", "http://srv:81/x?q=1"},
      {"http://user:p@ss:w@host/x", "http://host/x"},
      {"name@host", "http://host"},
      {"http://srv/x", "http://srv/x"},
  };
  for (const Case& c : cases) {
    ParsedUrl url(c.text);
    EXPECT_STREQ(UrlTextWithoutUserInfo(url).Text(), c.kept) << c.text;
  }
}

TEST(UrlTest, MaskingLeavesTheUrlWhole) {
  ParsedUrl url("http://user:secret@srv/x");
  MaskedUrlText(url);
  EXPECT_STREQ(url.UserInfo.Text(), "user:secret");
  EXPECT_STREQ(url.ToString().Text(), "http://user:secret@srv/x");
}

TEST(UrlTest, OnlyAnIpv6AddressInBracketsIsAnIpv6Literal) {
  struct LiteralCase {
    const char* host;
    bool bracketed;
    bool literal;
    const char* address_text;
  };
  const LiteralCase cases[] = {
      {"[::1]", true, true, "::1"},
      {"[2001:db8::1]", true, true, "2001:db8::1"},
      {"[::ffff:127.0.0.1]", true, true, "::ffff:127.0.0.1"},
      {"[127.0.0.1]", true, false, "[127.0.0.1]"},
      {"[srv]", true, false, "[srv]"},
      {"[]", true, false, "[]"},
      {"[", true, false, "["},
      {"[::1]x", true, false, "[::1]x"},
      {"[fe80::1%25eth0]", true, false, "[fe80::1%25eth0]"},
      {"::1", false, false, "::1"},
      {"srv", false, false, "srv"},
      {"127.0.0.1", false, false, "127.0.0.1"},
      {"", false, false, ""},
  };
  for (const LiteralCase& c : cases) {
    EXPECT_EQ(IsBracketedHost(c.host), c.bracketed) << c.host;
    EXPECT_EQ(IsIpv6Literal(c.host), c.literal) << c.host;
    EXPECT_STREQ(AddressText(c.host).Text(), c.address_text) << c.host;
  }
}

}  // namespace
