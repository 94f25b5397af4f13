/*
 * Feeds tables of targets and no_proxy lists to the proxy choice, from single entries up to the
 * variables themselves. The first three tests ask only whether a target goes direct; each row
 * parses its target as a URL, so brackets and default ports take part. The next adds the choice of
 * variable by scheme, from values filled in by hand. The last sets real process variables, which a
 * scope object clears before a row and puts back after it.
 */
#include "http/environment_proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace {

TEST(GoesDirect, MatchesNamesTheirSubdomainsAddressesAndStar) {
  const struct {
    const char* target;
    const char* no_proxy;
    bool direct;
  } cases[] = {
      {"example.com", "example.com", true},
      {"files.example.com", "example.com", true},
      {"files.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"FILES.Example.COM", "example.com", true},
      {"example.com.", "example.com", true},
      {"badexample.com", "example.com", false},
      {"example.com", "files.example.com", false},
      {"example.org", "example.com", false},
      {"other", "a, other ,b", true},
      {"b", "a,,b", true},
      {"c", "a,b", false},
      {"anything", "*", true},
      {"anything", "a, *", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},
      {"127.0.0.1", "1", false},
      {"127.0.0.1", "0.0.1", false},
      {"127.0.0.1", ".0.1", false},
      {"127.0.0.1", "localhost", false},
      {"[::1]", "0:0::1", true},
      {"[::1]", "1", false},
      {"[::1]", "::1", true},
      {"[::1]", "[::1]", true},
      {"[::2]", "::1", false},
      {"example.com", "", false},
      {"example.com", " , ", false},
      {"example.com", "*.example.com", false},
      {"other", "a,\t other \r\n,b", true},
      {"example.com:8080", "example.com", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoesDirect(ParsedUrl(c.target), c.no_proxy), c.direct)
        << c.target << " with no_proxy=" << c.no_proxy;
  }
}

TEST(GoesDirect, CidrBlocksHoldTheAddressLiteralsInThem) {
  const struct {
    const char* target;
    const char* no_proxy;
    bool direct;
  } cases[] = {
      {"127.0.0.1", "127.0.0.0/8", true},
      {"10.255.255.255", "10.0.0.0/8", true},
      {"11.0.0.0", "10.0.0.0/8", false},
      {"9.255.255.255", "10.0.0.0/8", false},
      {"10.9.9.9", "10.1.2.3/8", true},
      {"11.1.1.1", "10.0.0.0/7", true},
      {"12.0.0.0", "10.0.0.0/7", false},
      {"192.168.1.1", "192.168.1.1/32", true},
      {"192.168.1.2", "192.168.1.1/32", false},
      {"203.0.113.9", "0.0.0.0/0", true},
      {"[fd12::1]", "fd00::/8", true},
      {"[fe80::1]", "fd00::/8", false},
      {"[fc00::1]", "fd00::/7", true},
      {"[fe00::1]", "fd00::/7", false},
      {"[::3]", "::2/127", true},
      {"[::4]", "::2/127", false},
      {"[::1]", "::1/128", true},
      {"[::2]", "::1/128", false},
      {"[2001:db8::1]", "::/0", true},
      {"[fd00::5]", "[fd00::]/8", true},
      {"10.1.1.1", "example.com, 10.0.0.0/8 ", true},
      // Each family has its own blocks; a mapped address is IPv6.
      {"[::1]", "0.0.0.0/0", false},
      {"127.0.0.1", "::/0", false},
      {"[::ffff:10.0.0.1]", "10.0.0.0/8", false},
      // Nothing is resolved: a name is in no block.
      {"localhost", "127.0.0.0/8", false},
      {"10.example", "10.0.0.0/8", false},
      {"foo", "foo/8", false},
      // A block that is no block holds nothing.
      {"192.168.1.1", "192.168.1.1/33", false},
      {"[::1]", "::1/129", false},
      {"10.0.0.1", "10.0.0.0/", false},
      {"10.0.0.1", "10.0.0.0/x", false},
      {"10.0.0.1", "10.0.0.0/8x", false},
      {"10.0.0.1", "10.0.0.0/+8", false},
      {"10.0.0.1", "10.0.0.0/-8", false},
      {"10.0.0.1", "10.0.0.0/1000", false},
      {"10.0.0.1", "10.0.0.0 /8", false},
      {"10.0.0.1", "10.0.0/8", false},
      {"10.0.0.1", "/8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoesDirect(ParsedUrl(c.target), c.no_proxy), c.direct)
        << c.target << " with no_proxy=" << c.no_proxy;
  }
}

TEST(GoesDirect, AnEntryWithAPortMatchesOnlyThatPort) {
  const struct {
    const char* target;
    const char* no_proxy;
    bool direct;
  } cases[] = {
      {"http://example.com:8080/f", "example.com:8080", true},
      {"http://example.com:8081/f", "example.com:8080", false},
      {"http://example.com/f", "example.com:8080", false},
      {"http://example.com/f", "example.com:80", true},
      {"https://example.com/f", "example.com:443", true},
      {"https://example.com/f", "example.com:80", false},
      {"http://files.example.com:8080/f", ".example.com:8080", true},
      {"http://FILES.example.com.:8080/f", "example.com.:8080", true},
      {"http://example.com:8080/f", " example.com:8080 ", true},
      {"http://127.0.0.1:8080/f", "127.0.0.1:8080", true},
      {"http://127.0.0.1:8081/f", "127.0.0.1:8080", false},
      {"http://10.1.2.3:8080/f", "10.0.0.0/8:8080", true},
      {"http://10.1.2.3/f", "10.0.0.0/8:8080", false},
      // An IPv6 address takes a port only in brackets.
      {"http://[::1]:8080/f", "[::1]:8080", true},
      {"http://[::1]:8081/f", "[::1]:8080", false},
      {"http://[::1]:8080/f", "::1:8080", false},
      {"http://[::1:8080]/f", "::1:8080", true},
      {"http://[fd00::1]:8080/f", "[fd00::]/8:8080", true},
      // A port that is no port matches nothing.
      {"http://example.com:0/f", "example.com:0", false},
      {"http://example.com:65536/f", "example.com:65536", false},
      {"http://example.com/f", "example.com:", false},
      {"http://example.com/f", "example.com:80x", false},
      {"http://example.com/f", "example.com:+80", false},
      {"http://example.com/f", "example.com:080", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoesDirect(ParsedUrl(c.target), c.no_proxy), c.direct)
        << c.target << " with no_proxy=" << c.no_proxy;
  }
}

// Only https has a variable of its own, so ftp and a target without a scheme take the http one.
// The chosen text comes back as it was set: "tunnel:3129" gains no scheme.
TEST(ProxyForTarget, EachSchemeHasItsVariable) {
  ProxyVariables variables;
  variables.HttpProxy = "http://plain:3128";
  variables.HttpsProxy = "tunnel:3129";
  variables.NoProxy = "direct.example";
  const struct {
    const char* target;
    const char* proxy;
  } cases[] = {
      {"http://srv/f", "http://plain:3128"}, {"srv/f", "http://plain:3128"},
      {"ftp://srv/f", "http://plain:3128"},  {"https://srv/f", "tunnel:3129"},
      {"HTTPS://srv/f", "tunnel:3129"},      {"http://direct.example/f", ""},
      {"https://a.direct.example/f", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ProxyForTarget(ParsedUrl(c.target), variables).Text(), c.proxy) << c.target;
  }
  ProxyVariables none;
  EXPECT_STREQ(ProxyForTarget(ParsedUrl("http://srv/f"), none).Text(), "");
  EXPECT_STREQ(ProxyForTarget(ParsedUrl("https://srv/f"), none).Text(), "");
}

// Clears the variables for a case and puts back the test's own afterwards.
class ScopedVariables {
 public:
  // The list needs every variable that ProxyVariablesOfEnvironment reads, or the machine's own
  // settings would leak into the rows. HTTP_PROXY is there too, as one row sets it to show that it
  // is ignored.
  ScopedVariables() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* value = getenv(name);
      // Copied before unsetenv, since the text getenv points to belongs to the environment and may
      // not outlive the change.
      saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
  }
  // Runs at the end of each row, also after a failed EXPECT, which does not leave the loop.
  ~ScopedVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        // The final 1 lets setenv overwrite; with 0 a value set by the row would stay.
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        // A variable that was unset at the start may have been set by the row, so it has to be
        // removed again.
        unsetenv(name.c_str());
      }
    }
  }
  // A copy would restore the variables a second time when it ended, perhaps in the middle of a
  // row.
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

 private:
  // By variable name; nullopt means it was unset, which is kept apart from set but empty.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProxyVariablesOfEnvironment, LowerCaseFirstAndNeverHttpProxyInUpperCase) {
  const struct {
    const char* name;
    const char* set;  // "name=value;name=value"
    const char* http;
    const char* https;
    const char* no_proxy;
  } cases[] = {
      {"none", "", "", "", ""},
      {"upper-case HTTP_PROXY is ignored", "HTTP_PROXY=p:1", "", "", ""},
      {"http_proxy", "http_proxy=p:1", "p:1", "", ""},
      {"https_proxy", "https_proxy=s:1", "", "s:1", ""},
      {"HTTPS_PROXY", "HTTPS_PROXY=S:1", "", "S:1", ""},
      {"lower case wins", "https_proxy=s:1;HTTPS_PROXY=S:1", "", "s:1", ""},
      {"empty lower case", "https_proxy=;HTTPS_PROXY=S:1", "", "S:1", ""},
      {"no_proxy", "no_proxy=a;NO_PROXY=b", "", "", "a"},
      {"NO_PROXY", "NO_PROXY=b", "", "", "b"},
      {"white space around", "http_proxy= \thttp://p:1 \n;no_proxy= a, b ", "http://p:1", "",
       "a, b"},
      {"only white space is unset", "https_proxy= \t;HTTPS_PROXY= S:1", "", "S:1", ""},
      {"a value keeps its inner white space", "https_proxy=s :1", "", "s :1", ""},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row starts without variables: the "https_proxy" row
    // would otherwise leave s:1 behind, which would win over S:1 in the row after it.
    ScopedVariables scope;
    std::string assignments = c.set;
    size_t start = 0;
    // For "https_proxy=;HTTPS_PROXY=S:1" the first piece is characters 0 to 11 and the second
    // starts at 13. An empty text sets nothing.
    while (start < assignments.size()) {
      size_t end = assignments.find(';', start);
      if (end == std::string::npos) end = assignments.size();
      std::string one = assignments.substr(start, end - start);
      // Every piece needs a '=': without one, equals + 1 wraps to 0 and the whole piece becomes
      // both name and value.
      size_t equals = one.find('=');
      setenv(one.substr(0, equals).c_str(), one.substr(equals + 1).c_str(), 1);
      // After the last piece this is one past the size, which ends the loop.
      start = end + 1;
    }
    ProxyVariables variables = ProxyVariablesOfEnvironment();
    EXPECT_STREQ(variables.HttpProxy.Text(), c.http) << c.name;
    EXPECT_STREQ(variables.HttpsProxy.Text(), c.https) << c.name;
    EXPECT_STREQ(variables.NoProxy.Text(), c.no_proxy) << c.name;
  }
}

}  // namespace
