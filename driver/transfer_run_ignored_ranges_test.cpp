// End to end: the built binary resumes a file from scripted loopback servers
// that ignore ranges (mini_httpd, uwsgi, php -S, Perl's HTTP::Daemon,
// Python's http.server) and answer a resumed request with 200 and the whole
// resource. A 200 that names the recorded version (its strong ETag, else its
// date) completes the file: the bytes the file holds are read past, or,
// when it holds them all, nothing is read. Without that proof the file is
// left as it was, and the run says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/file_attributes.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

const std::string kDate = "Thu, 01 Jan 2026 10:00:00 GMT";
const std::string kLaterDate = "Sun, 01 Feb 2026 10:00:00 GMT";
constexpr size_t kWhole = 2048;

std::string Echoed(const std::vector<std::string>& header_lines) {
  std::string text;
  for (const std::string& line : header_lines) text += ">" + line + "\n";
  return text + "\n";
}

// The console after the answer's header block.
std::string AfterHead(const std::string& console, const std::string& head_echo) {
  const size_t at = console.find(head_echo);
  return at == std::string::npos ? "<no such head>\n" + console
                                 : console.substr(at + head_echo.size());
}

// What the file held before the run and the record it carried; an empty
// length: none recorded.
struct Partial {
  size_t held;
  std::string etag;
  std::string date;
  std::string length = "2048";
};

class IgnoredRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UserAttributesWork(dir_.Path())) {
      SKIP_OR_FAIL_UNDER_CI(dir_.Path() + " keeps no user attributes");
    }
  }

  // The file's first bytes, with the record of a run that another server
  // served; recorded false: a file that another program wrote.
  void WritePartial(const Partial& partial, bool recorded) {
    const std::string path = Output();
    std::remove(path.c_str());
    const std::string bytes = partial.held <= kWhole ? PatternBytes(kWhole).substr(0, partial.held)
                                                     : PatternBytes(partial.held);
    WriteFile(path, bytes);
    if (!recorded) return;
    ASSERT_TRUE(SetAttribute(path, "user.xdg.origin.url", "http://srv/file.bin"));
    if (!partial.etag.empty()) {
      ASSERT_TRUE(SetAttribute(path, "user.tugline.etag", partial.etag));
    }
    if (!partial.date.empty()) {
      ASSERT_TRUE(SetAttribute(path, "user.tugline.last_modified", partial.date));
    }
    if (!partial.length.empty()) {
      ASSERT_TRUE(SetAttribute(path, "user.tugline.length", partial.length));
    }
  }

  ProgramResult Run(const ScriptedServer& server, const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {Url(server)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ProgramResult result = RunTuglineBinary(arguments, dir_.Path());
    EXPECT_FALSE(result.TimedOut) << "tugline was killed at the time limit";
    return result;
  }

  static std::string Url(const ScriptedServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
  }
  std::string Output() const { return dir_.File("file.bin"); }

  TempDir dir_;
};

// A 200 that proves the recorded version completes a partial file: the
// bytes the file holds come first in its body and are read past, the rest
// is appended, and the progress line counts the whole body. Chunked framing
// is read past the same way, and --connections keeps to the one
// connection, as a server that ignores ranges serves no segment.
TEST_F(IgnoredRangeTest, A200OfTheRecordedVersionIsReadPastTheFilesBytes) {
  const std::string whole = PatternBytes(kWhole);
  const std::string past =
      "The server ignores ranges: reading past the 1000 bytes the file holds\n";
  const struct {
    const char* name;
    Partial partial;
    std::vector<std::string> headers;
    std::string body;
    std::vector<std::string> options;
    std::string report;  // after the header block
  } cases[] = {
      {"the recorded tag",
       {1000, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""},
       whole,
       {},
       past + ProgressLines(2048, 2048, false) + "\n"},
      {"the recorded tag and date",
       {1000, "\"v1\"", kDate},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\"", "Last-Modified: " + kDate},
       whole,
       {},
       past + ProgressLines(2048, 2048, false) + "\n"},
      {"the recorded date",
       {1000, "", kDate},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "Last-Modified: " + kDate},
       whole,
       {},
       past + ProgressLines(2048, 2048, false) + "\n"},
      {"chunked, the recorded tag",
       {1000, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "ETag: \"v1\""},
       "300\r\n" + whole.substr(0, 768) + "\r\n500\r\n" + whole.substr(768) + "\r\n0\r\n\r\n",
       {"-q"},
       past + "\n"},
      {"with --connections",
       {1000, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""},
       whole,
       {"-q", "--connections", "4"},
       past + ProgressText(2048, 2048) + "\n"},
  };
  for (const auto& c : cases) {
    WritePartial(c.partial, true);
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, c.body)));

    ProgramResult result = Run(server, c.options);

    server.Stop();
    EXPECT_TRUE(SameText(c.report, AfterHead(WithoutRates(result.Stdout), Echoed(c.headers))))
        << c.name;
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    EXPECT_TRUE(SameBytes(whole, ReadFile(Output()))) << c.name;
    ASSERT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_NE(server.Requests()[0].find("\r\nRange: bytes=1000-\r\nIf-Range: "), std::string::npos)
        << c.name;
    // The record names where the bytes came from now, and the same version.
    EXPECT_EQ(Attribute(Output(), "user.xdg.origin.url"), Url(server)) << c.name;
    EXPECT_EQ(Attribute(Output(), "user.tugline.etag"), c.partial.etag) << c.name;
    EXPECT_EQ(Attribute(Output(), "user.tugline.last_modified"), c.partial.date) << c.name;
  }
}

// A file that holds the whole recorded version is complete when a 200
// proves that version with the file's length: the body is not read (the
// server sends none and holds the connection open), the file and its
// record stay as they were.
TEST_F(IgnoredRangeTest, A200OfTheRecordedVersionAndLengthFindsTheFileComplete) {
  const struct {
    const char* name;
    Partial partial;
    std::vector<std::string> headers;
  } cases[] = {
      {"the recorded tag",
       {2048, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""}},
      {"the recorded date",
       {2048, "", kDate},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "Last-Modified: " + kDate}},
      {"chunked, of the recorded length",
       {2048, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "ETag: \"v1\""}},
  };
  for (const auto& c : cases) {
    WritePartial(c.partial, true);
    const std::vector<std::string> before = UserAttributeNames(Output());
    ScriptedServer server(Script().Send(HttpAnswer(c.headers)).HoldOpen());

    ProgramResult result = Run(server);

    server.Stop();
    EXPECT_EQ("The file is already complete\n",
              AfterHead(WithoutRates(result.Stdout), Echoed(c.headers)))
        << c.name;
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    EXPECT_TRUE(SameBytes(PatternBytes(kWhole), ReadFile(Output()))) << c.name;
    EXPECT_EQ(UserAttributeNames(Output()), before) << c.name;
    EXPECT_EQ(Attribute(Output(), "user.xdg.origin.url"), "http://srv/file.bin") << c.name;
  }
}

// Without proof a 200 is refused, the file and its record left as they
// were, and the line after "Could not resume transfer" says why: a server
// that answered 200 to a range request, or one whose file has changed (it
// names another version, another date or another length).
TEST_F(IgnoredRangeTest, A200WithoutProofIsRefusedWithItsReason) {
  const std::string refused = "Could not resume transfer\n";
  const std::string ignored = refused + "The server answered 200 to a range request\n";
  const std::string changed =
      refused +
      "The file on the server has changed; use --update to download the new version, or remove "
      "file.bin\n";
  const struct {
    const char* name;
    bool recorded;
    Partial partial;
    std::vector<std::string> headers;
    std::string report;
  } cases[] = {
      {"no record",
       false,
       {1000, "", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""},
       ignored},
      {"a record without validator",
       true,
       {1000, "", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "Last-Modified: " + kDate},
       ignored},
      {"a file longer than the version",
       true,
       {3000, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""},
       ignored},
      {"another tag",
       true,
       {1000, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v2\""},
       changed},
      {"a weak form of the tag",
       true,
       {1000, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: W/\"v1\""},
       changed},
      {"the tag with another date",
       true,
       {1000, "\"v1\"", kDate},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\"", "Last-Modified: " + kLaterDate},
       changed},
      {"the tag with another length",
       true,
       {1000, "\"v1\"", ""},
       {"HTTP/1.1 200 OK", "Content-Length: 4096", "ETag: \"v1\""},
       changed},
      {"the date alone, a tag kept",
       true,
       {1000, "\"v1\"", kDate},
       {"HTTP/1.1 200 OK", "Content-Length: 2048", "Last-Modified: " + kDate},
       changed},
  };
  for (const auto& c : cases) {
    WritePartial(c.partial, c.recorded);
    const std::string held = ReadFile(Output());
    std::vector<std::string> before;
    for (const std::string& name : UserAttributeNames(Output())) {
      before.push_back(name + "=" + Attribute(Output(), name));
    }
    ScriptedServer server(Script().Send(HttpAnswer(c.headers, PatternBytes(kWhole))));

    ProgramResult result = Run(server);

    server.Stop();
    EXPECT_EQ(c.report, AfterHead(WithoutRates(result.Stdout), Echoed(c.headers))) << c.name;
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    EXPECT_TRUE(SameBytes(held, ReadFile(Output()))) << c.name;
    std::vector<std::string> after;
    for (const std::string& name : UserAttributeNames(Output())) {
      after.push_back(name + "=" + Attribute(Output(), name));
    }
    EXPECT_EQ(after, before) << c.name;
  }
}

// A body cut while its first bytes are read past leaves the file as it
// was, for the next run, which --retry makes at once: the second answer
// completes it.
TEST_F(IgnoredRangeTest, ABodyCutWhileReadingPastLeavesTheFileForTheNextAttempt) {
  const std::string whole = PatternBytes(kWhole);
  const std::vector<std::string> head = {"HTTP/1.1 200 OK", "Content-Length: 2048", "ETag: \"v1\""};
  WritePartial({1000, "\"v1\"", ""}, true);
  ScriptedServer server({Script().Send(HttpAnswer(head, whole.substr(0, 600))),
                         Script().Send(HttpAnswer(head, whole))});

  ProgramResult result = Run(server, {"-q", "--retry", "1"});

  server.Stop();
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_NE(result.Stdout.find("\nError: connection closed before completion\n"), std::string::npos)
      << result.Stdout;
  EXPECT_EQ(CountOf(result.Stdout,
                    "\nThe server ignores ranges: reading past the 1000 bytes the file holds\n"),
            2u)
      << result.Stdout;
  EXPECT_TRUE(SameBytes(whole, ReadFile(Output())));
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
