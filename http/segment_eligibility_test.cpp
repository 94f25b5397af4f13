#include "http/segment_eligibility.h"

#include <gtest/gtest.h>

namespace {

TEST(SegmentEligibilityTest, SaysWhyAnAnswerKeepsToOneConnection) {
  struct Case {
    const char* name;
    const char* target;
    const char* proxy;
    void (*change)(ResponseHead& answer, FileOrigin& version);
    const char* reason;
  };
  const auto as_is = [](ResponseHead&, FileOrigin&) {};
  const Case cases[] = {
      {"a total and an entity tag", "http://srv/f", "", as_is, nullptr},
      {"a date for its validator", "https://srv/f", "",
       [](ResponseHead&, FileOrigin& v) {
         v.ETag = "";
         v.LastModified = "Thu, 01 Jan 2026 10:00:00 GMT";
       },
       nullptr},
      {"through a proxy that forwards it", "http://srv/f", "http://proxy:3128", as_is, nullptr},
      {"through a tunnel", "https://srv/f", "http://proxy:3128", as_is,
       "the request goes through a tunnel"},
      {"a tunnel before a chunked body", "https://srv/f", "http://proxy:3128",
       [](ResponseHead& a, FileOrigin&) { a.Chunked = true; }, "the request goes through a tunnel"},
      {"chunked", "http://srv/f", "", [](ResponseHead& a, FileOrigin&) { a.Chunked = true; },
       "the server announced no total length"},
      {"a head the stream cut", "http://srv/f", "",
       [](ResponseHead& a, FileOrigin&) { a.HeadersCut = true; },
       "the server announced no total length"},
      {"no length", "http://srv/f", "", [](ResponseHead&, FileOrigin& v) { v.Length = -1; },
       "the server announced no total length"},
      {"no validator", "http://srv/f", "", [](ResponseHead&, FileOrigin& v) { v.ETag = ""; },
       "the answer names no strong validator"},
  };
  for (const Case& c : cases) {
    ResponseHead answer;
    answer.StatusCode = "200";
    FileOrigin version;
    version.Url = c.target;
    version.ETag = "\"v1\"";
    version.Length = 4096;
    c.change(answer, version);
    const Route route(c.target, c.proxy);
    EXPECT_STREQ(c.reason, ReasonForOneConnection(route, answer, version)) << c.name;
  }
}

}  // namespace
