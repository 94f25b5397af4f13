/*
 * Checks splitting, joining, dot segment removal and reference resolution through the public
 * functions, with literal inputs and expected texts in tables. The expected texts for paths too
 * long to write out come from a second algorithm kept here, a stack of segments, which shares no
 * code with the one under test. The generated path goes through removal alone and through
 * resolution, so both routes have to agree with the stack. Results are compared as plain character
 * strings, not as Estring.
 */
#include "url/reference_resolution.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

struct ResolveCase {
  const char* base;
  const char* reference;
  const char* target;
};

// The last segment is "d;p", which a relative path replaces: "g" merges to "/b/c/g". With
// "../../../g" the merged path is "/b/c/../../../g"; two ".." use up "c" and "b", the third finds
// nothing to remove, and "/g" is left.
constexpr char kRfcBase[] = "http://a/b/c/d;p?q";

// RFC 3986 section 5.4.1 and 5.4.2 (normal and abnormal examples), then the
// forms redirects use against bases of other shapes.
const ResolveCase kResolveCases[] = {
    {kRfcBase, "g:h", "g:h"},
    {kRfcBase, "g", "http://a/b/c/g"},
    {kRfcBase, "./g", "http://a/b/c/g"},
    {kRfcBase, "g/", "http://a/b/c/g/"},
    {kRfcBase, "/g", "http://a/g"},
    {kRfcBase, "//g", "http://g"},
    {kRfcBase, "?y", "http://a/b/c/d;p?y"},
    {kRfcBase, "g?y", "http://a/b/c/g?y"},
    {kRfcBase, "#s", "http://a/b/c/d;p?q#s"},
    {kRfcBase, "g#s", "http://a/b/c/g#s"},
    {kRfcBase, "g?y#s", "http://a/b/c/g?y#s"},
    {kRfcBase, ";x", "http://a/b/c/;x"},
    {kRfcBase, "g;x", "http://a/b/c/g;x"},
    {kRfcBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
    {kRfcBase, "", "http://a/b/c/d;p?q"},
    {kRfcBase, ".", "http://a/b/c/"},
    {kRfcBase, "./", "http://a/b/c/"},
    {kRfcBase, "..", "http://a/b/"},
    {kRfcBase, "../", "http://a/b/"},
    {kRfcBase, "../g", "http://a/b/g"},
    {kRfcBase, "../..", "http://a/"},
    {kRfcBase, "../../", "http://a/"},
    {kRfcBase, "../../g", "http://a/g"},
    {kRfcBase, "../../../g", "http://a/g"},
    {kRfcBase, "../../../../g", "http://a/g"},
    {kRfcBase, "/./g", "http://a/g"},
    {kRfcBase, "/../g", "http://a/g"},
    {kRfcBase, "g.", "http://a/b/c/g."},
    {kRfcBase, ".g", "http://a/b/c/.g"},
    {kRfcBase, "g..", "http://a/b/c/g.."},
    {kRfcBase, "..g", "http://a/b/c/..g"},
    {kRfcBase, "./../g", "http://a/b/g"},
    {kRfcBase, "./g/.", "http://a/b/c/g/"},
    {kRfcBase, "g/./h", "http://a/b/c/g/h"},
    {kRfcBase, "g/../h", "http://a/b/c/h"},
    {kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
    {kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
    {kRfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
    {kRfcBase, "g#s/./x", "http://a/b/c/g#s/./x"},
    {kRfcBase, "g#s/../x", "http://a/b/c/g#s/../x"},
    {kRfcBase, "http:g", "http:g"},
    // A base without a path: a relative path hangs under "/".
    {"http://srv", "x", "http://srv/x"},
    {"http://srv", "?q", "http://srv?q"},
    {"http://srv:81", "../x", "http://srv:81/x"},
    // The base's query is replaced by the reference's path; "//" takes a new
    // authority and keeps only the scheme; an absolute reference keeps its
    // own scheme, authority and user information, dot segments removed.
    {"http://srv/dir/file?a=1", "other", "http://srv/dir/other"},
    {"https://srv/dir/file", "//mirror:8080/x/../y", "https://mirror:8080/y"},
    {"http://srv/dir/file", "HTTPS://u:p@Elsewhere/a/./b", "HTTPS://u:p@Elsewhere/a/b"},
    {"http://srv/dir/", "/a@b/c", "http://srv/a@b/c"},
    {"http://srv/dir/file", "../../../../x", "http://srv/x"},
    {"http://srv/a/b", "c/..", "http://srv/a/"},
};

TEST(ResolveReferenceTest, GivesTheTargetOfEachReference) {
  for (const ResolveCase& c : kResolveCases) {
    // Estring's own comparison ignores letter case, so the texts are compared instead; otherwise a
    // scheme changed from "HTTPS" to "https" would go unnoticed.
    EXPECT_STREQ(ResolveReference(c.base, c.reference).Text(), c.target)
        << c.base << " + \"" << c.reference << "\"";
  }
}

TEST(RemoveDotSegmentsTest, RemovesDotsAndTheSegmentsDoubleDotsClimbOver) {
  const struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"/a/b/c/./../../g", "/a/g"},  // the examples of RFC 3986 section 5.2.4
      {"mid/content=5/../6", "mid/6"},
      {"", ""},
      {"/", "/"},
      {".", ""},
      {"..", ""},
      {"/..", "/"},
      {"/a/..", "/"},
      {"/a/.", "/a/"},
      {"a/b/../../..", "/"},
      {"/a//../b", "/a/b"},
      {"/.../b", "/.../b"},
  };
  for (const auto& c : cases) {
    // A relative path can gain a leading '/': "a/b/../../.." shrinks to "a", then to nothing, and
    // the final "/.." leaves "/". An empty segment counts as one, so in "/a//../b" the ".." takes
    // only the second '/' and "a" stays.
    EXPECT_STREQ(RemoveDotSegments(c.path).Text(), c.result) << "\"" << c.path << "\"";
  }
}

// Dot segments removed from a path that begins with '/' the plain way: its
// segments on a stack, "." skipped, ".." popping one, and a '/' at the end
// when the last segment was a dot segment.
std::string RemoveDotSegmentsOnAStack(const std::string& path) {
  std::vector<std::string> kept;
  bool ends_in_dot_segment = false;
  // The bound includes path.size() so that a trailing '/' yields a last, empty segment: "/a/" has
  // size 3, and start 3 pushes "", which brings the '/' back in the result.
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    // Overwritten for each segment, so after the loop it tells about the last one only.
    ends_in_dot_segment = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& segment : kept) result += "/" + segment;
  // The loop above writes '/' before segments, not after them: "/a/." keeps "a" and gives "/a",
  // which needs this '/' to become "/a/".
  if (ends_in_dot_segment || result.empty()) result += "/";
  return result;
}

// A path of a mebibyte or more, mostly dot segments: a random mix of
// segments with a fixed seed, so a failure can be reproduced.
std::string LongPathOfDotSegments() {
  // "." and ".." are listed twice to be drawn twice as often as the others. "..g", ".h" and "..."
  // merely resemble dot segments and must survive, and "" produces "//".
  const char* const segments[] = {".", "..", ".", "..", "a", "bc", "", "..g", ".h", "..."};
  std::mt19937 random(19);
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof segments / sizeof segments[0] - 1);
  // Each round adds at least a '/', so the loop ends, and the path begins with '/' as the stack
  // version requires.
  std::string path;
  while (path.size() < (std::size_t{1} << 20)) path += std::string("/") + segments[pick(random)];
  return path;
}

TEST(RemoveDotSegmentsTest, WalksALongPathOfDotSegmentsLikeASegmentStack) {
  std::string path = LongPathOfDotSegments();
  // The endings reach the different ways a path can finish: as generated, in each of the two dot
  // segments, and in an ordinary segment.
  for (const char* ending : {"", "/.", "/..", "/x"}) {
    std::string input = path + ending;
    std::string expected = RemoveDotSegmentsOnAStack(input);
    EXPECT_EQ(RemoveDotSegments(input.c_str()).Text(), expected) << "ending \"" << ending << "\"";
    // The generated path may begin with "//", which on its own would be read as an authority.
    // "/dir/.." in front keeps it a path and cancels itself out, while "?q" shows that removal
    // stops at the query.
    std::string location = "/dir/.." + input + "?q";
    EXPECT_EQ(ResolveReference("http://srv/a/b", location.c_str()).Text(),
              "http://srv" + RemoveDotSegmentsOnAStack("/dir/.." + input) + "?q")
        << "ending \"" << ending << "\"";
  }
}

TEST(SplitUriReferenceTest, SplitsIntoFivePartsAndJoinsBack) {
  const struct {
    const char* text;
    const char* scheme;  // nullptr: absent
    const char* authority;
    const char* path;
    const char* query;
    const char* fragment;
  } cases[] = {
      {"http://u:p@h:81/a/b?q=1#f", "http", "u:p@h:81", "/a/b", "q=1", "f"},
      {"//h", nullptr, "h", "", nullptr, nullptr},
      {"/a?", nullptr, nullptr, "/a", "", nullptr},
      {"a#", nullptr, nullptr, "a", nullptr, ""},
      {"", nullptr, nullptr, "", nullptr, nullptr},
      {"g:h", "g", nullptr, "h", nullptr, nullptr},
      {":x", nullptr, nullptr, ":x", nullptr, nullptr},
      {"/x:y", nullptr, nullptr, "/x:y", nullptr, nullptr},
      {"http://h?q#f?g", "http", "h", "", "q", "f?g"},
      {"mailto:a@b", "mailto", nullptr, "a@b", nullptr, nullptr},
  };
  // The flag must agree with whether a text is expected, which separates an absent part (nullptr)
  // from an empty one (""). The content of an absent part is not compared.
  auto expect_part = [](bool has, const Estring& part, const char* expected, const char* text,
                        const char* name) {
    EXPECT_EQ(has, expected != nullptr) << text << ": " << name;
    if (expected != nullptr) {
      EXPECT_STREQ(part.Text(), expected) << text << ": " << name;
    }
  };
  for (const auto& c : cases) {
    UriParts parts = SplitUriReference(c.text);
    expect_part(parts.HasScheme, parts.Scheme, c.scheme, c.text, "scheme");
    expect_part(parts.HasAuthority, parts.Authority, c.authority, c.text, "authority");
    EXPECT_STREQ(parts.Path.Text(), c.path) << c.text;
    expect_part(parts.HasQuery, parts.Query, c.query, c.text, "query");
    expect_part(parts.HasFragment, parts.Fragment, c.fragment, c.text, "fragment");
    // Joining must restore the exact input: "/a?" gets its '?' back only because HasQuery is set
    // although Query is empty.
    EXPECT_STREQ(JoinUriParts(parts).Text(), c.text) << c.text;
  }
}

}  // namespace
