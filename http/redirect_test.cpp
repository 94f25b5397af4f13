#include "http/redirect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char kTyped[] = "http://u:p@a.example/dir/f";

struct TargetCase {
  const char* typed;
  const char* answered;
  const char* location;
  const char* target;  // nullptr: not followed
};

// Texts compare byte for byte here: Estring's own comparisons ignore case.
const TargetCase kTargetCases[] = {
    // Relative forms against the typed URL, which keep its credentials.
    {kTyped, kTyped, "/x", "http://u:p@a.example/x"},
    {kTyped, kTyped, "x", "http://u:p@a.example/dir/x"},
    {kTyped, kTyped, "../x", "http://u:p@a.example/x"},
    {kTyped, kTyped, "./x/./y/../z", "http://u:p@a.example/dir/x/z"},
    {kTyped, kTyped, "?q=1", "http://u:p@a.example/dir/f?q=1"},
    // The same origin written out: case and an explicit port 80 do not matter.
    {kTyped, kTyped, "http://A.EXAMPLE/x", "http://u:p@A.EXAMPLE/x"},
    {kTyped, kTyped, "HTTP://a.example:80/x", "HTTP://u:p@a.example:80/x"},
    {kTyped, kTyped, "http://@a.example/x", "http://u:p@a.example/x"},
    {kTyped, kTyped, "http://a.example:/x", "http://u:p@a.example/x"},
    // Another origin: another host, port or scheme gets no credentials.
    {kTyped, kTyped, "//b.example/x", "http://b.example/x"},
    {kTyped, kTyped, "http://b.example/x", "http://b.example/x"},
    {kTyped, kTyped, "http://a.example:81/x", "http://a.example:81/x"},
    {kTyped, kTyped, "https://a.example/x", "https://a.example/x"},
    {kTyped, kTyped, "http://a.example.evil/x", "http://a.example.evil/x"},
    {kTyped, kTyped, "http://@b.example/x", "http://b.example/x"},
    // A Location's own user information is sent wherever it points.
    {kTyped, kTyped, "http://v:q@b.example/x", "http://v:q@b.example/x"},
    {kTyped, kTyped, "http://v:q@a.example/x", "http://v:q@a.example/x"},
    // A hop elsewhere and back: credentials only at the typed origin.
    {kTyped, "http://b.example/g/h", "/x", "http://b.example/x"},
    {kTyped, "http://b.example/g/h", "http://a.example/back", "http://u:p@a.example/back"},
    {kTyped, "http://v:q@b.example:81/g", "i", "http://b.example:81/i"},
    // A '@' after the authority must not move the host; the path is never
    // empty; the fragment is not sent.
    {kTyped, kTyped, "/a@b.example/x", "http://u:p@a.example/a%40b.example/x"},
    {kTyped, kTyped, "/x?who=me@b.example", "http://u:p@a.example/x?who=me%40b.example"},
    {kTyped, kTyped, "http://a.example", "http://u:p@a.example/"},
    {kTyped, kTyped, "http://a.example?q", "http://u:p@a.example/?q"},
    {kTyped, kTyped, "/x#part", "http://u:p@a.example/x"},
    {kTyped, kTyped, "#part", "http://u:p@a.example/dir/f"},
    // Server text is kept as it came; the request encodes what it must.
    {kTyped, kTyped, "/a b\x01", "http://u:p@a.example/a b\x01"},
    {kTyped, kTyped, "http://h\nX: y/", "http://h\nX: y/"},
    // Typed without a scheme or without credentials.
    {"u:p@a.example/f", "u:p@a.example/f", "/x", "http://u:p@a.example/x"},
    {"http://a.example:8080/f", "http://a.example:8080/f", "g", "http://a.example:8080/g"},
    {"http://a.example/f", "http://a.example/f", "//b.example", "http://b.example/"},
    // An empty port is the default one, also after an IPv6 literal.
    {"http://a.example/f", "http://a.example/f", "//b.example:/x", "http://b.example/x"},
    {"http://a.example/f", "http://a.example/f", "//[::1]:/x", "http://[::1]/x"},
    // Nothing that is not http or https with a host is followed.
    {kTyped, kTyped, "ftp://a.example/x", nullptr},
    {kTyped, kTyped, "mailto:someone@a.example", nullptr},
    {kTyped, kTyped, "svn+ssh://a.example/x", nullptr},
    {kTyped, kTyped, "http:x", nullptr},
    {kTyped, kTyped, "http:///x", nullptr},
    {kTyped, kTyped, "http://u@/x", nullptr},
    {kTyped, kTyped, "http://:81/x", nullptr},
};

TEST(RedirectTargetTest, ResolvesTheLocationAndSendsCredentialsOnlyToTheirOrigin) {
  for (const TargetCase& c : kTargetCases) {
    Estring target = "unchanged";
    bool followed = RedirectTarget(c.typed, c.answered, c.location, target);
    std::string tag = std::string(c.answered) + " -> \"" + c.location + "\"";
    EXPECT_EQ(followed, c.target != nullptr) << tag;
    if (c.target != nullptr) {
      EXPECT_STREQ(target.Text(), c.target) << tag;
    }
  }
}

ResponseHead Answer(const char* status, const char* location, bool headers_cut = false) {
  ResponseHead response;
  response.StatusCode = status;
  response.Location = location;
  response.HeadersCut = headers_cut;
  return response;
}

TEST(NextRedirectStepTest, FollowsTheFiveRedirectCodesUpToTheLimit) {
  struct StepCase {
    const char* name;
    ResponseHead response;
    int followed;
    RedirectStep step;
  };
  const StepCase cases[] = {
      {"301", Answer("301", "/x"), 0, RedirectStep::kFollow},
      {"302", Answer("302", "/x"), 0, RedirectStep::kFollow},
      {"303", Answer("303", "/x"), 0, RedirectStep::kFollow},
      {"307", Answer("307", "/x"), 0, RedirectStep::kFollow},
      {"308", Answer("308", "/x"), 0, RedirectStep::kFollow},
      {"300", Answer("300", "/x"), 0, RedirectStep::kNone},
      {"304", Answer("304", "/x"), 0, RedirectStep::kNone},
      {"305", Answer("305", "/x"), 0, RedirectStep::kNone},
      {"306", Answer("306", "/x"), 0, RedirectStep::kNone},
      {"200", Answer("200", "/x"), 0, RedirectStep::kNone},
      {"201", Answer("201", "/x"), 0, RedirectStep::kNone},
      {"no status", Answer("", "/x"), 0, RedirectStep::kNone},
      {"no Location", Answer("302", ""), 0, RedirectStep::kNone},
      {"headers cut", Answer("302", "/x", true), 0, RedirectStep::kNone},
      {"ftp", Answer("302", "ftp://a.example/x"), 0, RedirectStep::kNone},
      {"last one allowed", Answer("302", "/x"), kMaxRedirects - 1, RedirectStep::kFollow},
      {"one too many", Answer("302", "/x"), kMaxRedirects, RedirectStep::kTooMany},
      {"ftp after the limit", Answer("302", "ftp://a.example/x"), kMaxRedirects,
       RedirectStep::kNone},
  };
  for (const StepCase& c : cases) {
    const RedirectDecision decision = NextRedirectStep(c.response, c.followed, kTyped, kTyped);
    EXPECT_EQ(decision.Step, c.step) << c.name;
    if (decision.Step != RedirectStep::kNone) {
      EXPECT_STREQ(decision.NextTarget.Text(), "http://u:p@a.example/x") << c.name;
    }
  }
}

TEST(NextRedirectStepTest, NeverFollowsFromHttpsToHttp) {
  const struct {
    const char* answered;
    const char* location;
    RedirectStep step;
  } cases[] = {
      {"https://a.example/f", "http://a.example/f", RedirectStep::kRefusedDowngrade},
      {"https://a.example/f", "HTTP://b.example/f", RedirectStep::kRefusedDowngrade},
      {"HTTPS://a.example/f", "http://a.example/f", RedirectStep::kRefusedDowngrade},
      {"https://a.example:8443/f", "//b.example/f", RedirectStep::kFollow},
      {"https://a.example/f", "https://b.example/f", RedirectStep::kFollow},
      {"http://a.example/f", "https://a.example/f", RedirectStep::kFollow},
      {"http://a.example/f", "http://b.example/f", RedirectStep::kFollow},
      {"https://a.example/f", "ftp://a.example/f", RedirectStep::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextRedirectStep(Answer("302", c.location), 0, c.answered, c.answered).Step, c.step)
        << c.answered << " -> " << c.location;
  }
}

}  // namespace
