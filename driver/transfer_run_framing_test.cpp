// End to end: how the built binary reads an answer's framing from scripted
// loopback servers: a body that its length or its range ends, whatever the
// server sends after it or however long it holds the connection; the
// transfer codings; a head whose later lines look like status lines, and
// interim heads; a 206 whose Content-Range is not whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

std::string Echoed(const std::vector<std::string>& header_lines) {
  std::string text;
  for (const std::string& line : header_lines) text += ">" + line + "\n";
  return text + "\n";
}

// A chunked encoding of body in pieces of at most 4096 bytes.
std::string ChunkedBody(const std::string& body) {
  std::string framed;
  for (size_t at = 0; at < body.size(); at += 4096) {
    const std::string piece = body.substr(at, 4096);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    framed += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return framed + "0\r\n\r\n";
}

// The console after the answer's header block; the text before it, up to
// the request's echo, is the same in every run.
std::string AfterHead(const std::string& console, const std::string& head_echo) {
  const size_t at = console.find(head_echo);
  return at == std::string::npos ? "<no such head>\n" + console
                                 : console.substr(at + head_echo.size());
}

class FramingTest : public ::testing::Test {
 protected:
  ProgramResult Run(const ScriptedServer& server, const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"http://127.0.0.1:" + std::to_string(server.Port()) +
                                          "/f.bin"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ProgramResult result = RunTuglineBinary(arguments, dir_.Path());
    EXPECT_FALSE(result.TimedOut) << "tugline was killed at the time limit";
    return result;
  }
  std::string Output() const { return dir_.File("f.bin"); }

  TempDir dir_;
};

// The length ends the body: a stray line end or another answer after it is
// not the resource's, and a server that keeps the connection open does not
// hold the run (--timeout 30 would end it with exit status 1 after 30 s).
TEST_F(FramingTest, ABodyEndsAtItsLength) {
  const std::string body = PatternBytes(3000000);
  const std::vector<std::string> head = {"HTTP/1.1 200 OK", "Content-Length: 3000000"};
  const struct {
    const char* name;
    std::string after;
    bool hold_open;
  } cases[] = {
      {"a stray line end", "\r\n", false},
      {"another answer", HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 4"}, "more"), false},
      {"held open", "", true},
      {"held open after stray bytes", "\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    std::remove(Output().c_str());
    Script script = Script().Send(HttpAnswer(head, body) + c.after);
    ScriptedServer server(c.hold_open ? script.HoldOpen() : script);

    ProgramResult result = Run(server, {"-q", "--timeout", "30"});

    EXPECT_EQ(0, result.ExitStatus) << c.name << "\n" << result.Stdout;
    EXPECT_EQ("Progress: 3000000/3000000 bytes 100.00%\t\t\r\n",
              WithoutRates(AfterHead(result.Stdout, Echoed(head))))
        << c.name;
    EXPECT_TRUE(SameBytes(body, ReadFile(Output()))) << c.name;
  }
}

// A resumed 206 without a Content-Length ends where its Content-Range does.
TEST_F(FramingTest, A206WithoutALengthEndsWithItsRange) {
  const std::string whole = PatternBytes(100000);
  WriteFile(Output(), whole.substr(0, 40000));
  const std::vector<std::string> head = {"HTTP/1.1 206 Partial Content",
                                         "Content-Range: bytes 40000-99999/100000"};
  ScriptedServer server(Script().Send(HttpAnswer(head, whole.substr(40000) + "\r\n")).HoldOpen());

  ProgramResult result = Run(server, {"-q", "--timeout", "30"});

  EXPECT_EQ(0, result.ExitStatus) << result.Stdout;
  EXPECT_EQ("\n", AfterHead(result.Stdout, Echoed(head)));
  EXPECT_TRUE(SameBytes(whole, ReadFile(Output())));
}

// Transfer-Encoding is a list of codings in any spelling; chunked as the
// last is undone, any other coding refuses the body.
TEST_F(FramingTest, TransferCodingsInAnySpelling) {
  const std::string body = PatternBytes(50000);
  const struct {
    const char* line;
    std::string tail;  // after the header block's empty line
    int exit_status;
  } cases[] = {
      {"Transfer-Encoding:chunked", "\n", 0},
      {"Transfer-Encoding:\tchunked", "\n", 0},
      {"Transfer-Encoding:  chunked", "\n", 0},
      {"Transfer-Encoding: chunked ", "\n", 0},
      {"Transfer-Encoding: Chunked", "\n", 0},
      {"Transfer-Encoding: identity, chunked", "\n", 0},
      {"Transfer-Encoding: gzip, chunked", "Error: unsupported transfer coding gzip\n", 1},
      {"Transfer-Encoding: chunked, X-Zip", "Error: unsupported transfer coding x-zip\n", 1},
      {"Transfer-Encoding: deflate", "Error: unsupported transfer coding deflate\n", 1},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> head = {"HTTP/1.1 200 OK", c.line};
    ScriptedServer server(Script().Send(HttpAnswer(head, ChunkedBody(body))));

    ProgramResult result = Run(server, {"-q"});

    EXPECT_EQ(c.tail, AfterHead(result.Stdout, Echoed(head))) << c.line;
    EXPECT_EQ(c.exit_status, result.ExitStatus) << c.line;
    if (c.exit_status == 0) {
      EXPECT_TRUE(SameBytes(body, ReadFile(Output()))) << c.line;
    } else {
      EXPECT_FALSE(FileExists(Output())) << c.line << ": nothing is written";
    }
    std::remove(Output().c_str());
  }
}

// An error answer with a coding that cannot be undone is reported as any
// error answer.
TEST_F(FramingTest, AnErrorAnswerWithAnUnknownCodingIsAnHttpError) {
  const std::vector<std::string> head = {"HTTP/1.1 404 Not Found", "Transfer-Encoding: gzip"};
  ScriptedServer server(Script().Send(HttpAnswer(head, "gone\r\n")));

  ProgramResult result = Run(server);

  EXPECT_EQ("HTTP Error: 404 Not Found\ngone\n", AfterHead(result.Stdout, Echoed(head)));
  EXPECT_EQ(1, result.ExitStatus);
  EXPECT_FALSE(FileExists(Output()));
}

// Only a head's first line is its status line; an interim head gives way
// to the final one.
TEST_F(FramingTest, OnlyTheFirstLineOfAHeadIsItsStatusLine) {
  const struct {
    const char* name;
    std::string existing;            // a resumed file's bytes
    std::vector<std::string> heads;  // each a head, the last one the final head
    std::string body;
    std::string tail;
    int exit_status;
    std::optional<std::string> file;  // none: no file is left
  } cases[] = {
      {"404 with HTTP-Status: 200 OK",
       "",
       {"HTTP/1.1 404 Not Found\r\nHTTP-Status: 200 OK"},
       "page\r\n",
       "HTTP Error: 404 Not Found\npage\n",
       1,
       std::nullopt},
      {"404 with HTTPS and HTTP2-Settings",
       "",
       {"HTTP/1.1 404 Not Found\r\nHTTPS: 200 OK\r\nHTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA"},
       "page\r\n",
       "HTTP Error: 404 Not Found\npage\n",
       1,
       std::nullopt},
      {"resumed, 404 with HTTPX: 206 Partial",
       "abc",
       {"HTTP/1.1 404 Not Found\r\nHTTPX: 206 Partial\r\nContent-Range: bytes 3-5/6"},
       "def",
       "HTTP Error: 404 Not Found\ndef\nCould not resume transfer\n",
       1,
       "abc"},
      {"100 Continue first",
       "",
       {"HTTP/1.1 100 Continue", "HTTP/1.1 200 OK\r\nContent-Length: 2"},
       "ok",
       "Progress: 2/2 bytes 100.00%\t\t\r\n",
       0,
       "ok"},
      {"103 Early Hints first, resumed",
       "abc",
       {"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload",
        "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/6"},
       "def",
       "\n",
       0,
       "abcdef"},
  };
  for (const auto& c : cases) {
    std::remove(Output().c_str());
    if (!c.existing.empty()) WriteFile(Output(), c.existing);
    std::string answer;
    std::string echo;
    for (const std::string& head : c.heads) {
      answer += head + "\r\n\r\n";
      std::string text = head;
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n")) {
        text.replace(at, 2, "\n>");
      }
      echo += ">" + text + "\n";
    }
    ScriptedServer server(Script().Send(answer + c.body));

    ProgramResult result = Run(server, {"-q"});

    EXPECT_EQ(c.tail, WithoutRates(AfterHead(result.Stdout, echo + "\n"))) << c.name;
    EXPECT_EQ(c.exit_status, result.ExitStatus) << c.name;
    if (c.file) {
      EXPECT_EQ(*c.file, ReadFile(Output())) << c.name;
    } else {
      EXPECT_FALSE(FileExists(Output())) << c.name;
    }
  }
}

// The bytes of a 206 whose Content-Range is not whole are not put together
// with the file's.
TEST_F(FramingTest, A206WhoseRangeIsNotWholeIsRefused) {
  const std::string whole = PatternBytes(100000);
  const struct {
    const char* range;
    const char* length;  // "" for none
  } cases[] = {
      {"bytes 40000-5/100000", ""},
      {"bytes 40000-200000/100000", ""},
      {"bytes 40000-zz/100000", ""},
      {"bytes 40000-99999/100000", "Content-Length: 50000"},
      {"bytes 40000-99999/100000", "Content-Length: abc"},
  };
  for (const auto& c : cases) {
    WriteFile(Output(), whole.substr(0, 40000));
    std::vector<std::string> head = {"HTTP/1.1 206 Partial Content",
                                     std::string("Content-Range: ") + c.range};
    if (*c.length != '\0') head.push_back(c.length);
    ScriptedServer server(Script().Send(HttpAnswer(head, whole.substr(40000))));

    ProgramResult result = Run(server, {"-q"});

    EXPECT_EQ("Could not resume transfer\n", AfterHead(result.Stdout, Echoed(head)))
        << c.range << " " << c.length;
    EXPECT_EQ(1, result.ExitStatus) << c.range << " " << c.length;
    EXPECT_TRUE(SameBytes(whole.substr(0, 40000), ReadFile(Output())))
        << c.range << " " << c.length << ": nothing is appended";
  }
}

}  // namespace
