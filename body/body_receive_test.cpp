// Progress text waits in a buffer, but never while the run waits for the
// network: the built binary against a server that sends the next part of
// the body only once the test has seen the last line due, on a pipe and on a
// terminal. A line that stayed in the buffer would hold the server back
// until the time limit, and the test would fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/pseudo_terminal.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

// Far longer than a run takes when each line arrives in time.
constexpr int kLineTimeLimitMs = 15000;

// The progress line without its rate and line end, as it starts on the
// console.
std::string LineStart(int64_t written, int64_t announced) {
  std::string line = ProgressText(written, announced);
  return line.substr(0, line.size() - 3);
}

struct Part {
  std::string bytes;      // sent once the text before it was seen
  std::string line_seen;  // the text that must then arrive before the next part
  std::string drawn;      // the same on a terminal, in its progress display
};

struct SlowCase {
  const char* name;
  std::vector<std::string> headers;
  std::vector<Part> parts;
  std::string file;
};

std::vector<SlowCase> SlowCases() {
  const std::string body = PatternBytes(300000);
  return {
      {"plain, by receive",
       {"HTTP/1.1 200 OK", "Content-Length: 4096"},
       {{body.substr(0, 1024), LineStart(1024, 4096), "\r1.0 KiB of 4.0 KiB   25%"},
        {body.substr(1024, 1024), LineStart(2048, 4096), "\r2.0 KiB of 4.0 KiB   50%"},
        {body.substr(2048, 1500), LineStart(3072, 4096), "\r3.5 KiB of 4.0 KiB   86%"},
        {body.substr(3548, 548), LineStart(4096, 4096), "\r4.0 KiB of 4.0 KiB  100%"}},
       body.substr(0, 4096)},
      {"plain, by splice",
       {"HTTP/1.1 200 OK", "Content-Length: 300000"},
       {{body.substr(0, 100000), LineStart(99328, 300000), "\r97.7 KiB of 293.0 KiB   33%"},
        {body.substr(100000, 100000), LineStart(199680, 300000), "\r195.3 KiB of 293.0 KiB   66%"},
        {body.substr(200000), LineStart(300000, 300000), "\r293.0 KiB of 293.0 KiB  100%"}},
       body},
      {"inside a chunk",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"},
       {{"800\r\n" + body.substr(0, 1500), LineStart(1024, 0), "\r1.5 KiB"},
        {body.substr(1500, 548) + "\r\n0\r\n\r\n", LineStart(2048, 0), "\r2.0 KiB"}},
       body.substr(0, 2048)},
      {"before a chunk's line end",
       {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"},
       {{"bb8\r\n" + body.substr(0, 3000), LineStart(2048, 0), "\r2.9 KiB"},
        {"\r\n0\r\n\r\n", "\t\t\r\n", "\x1b[K\n"}},
       body.substr(0, 3000)},
  };
}

Script SlowScript(const SlowCase& c) {
  Script script;
  script.Send(HttpAnswer(c.headers));
  for (size_t i = 0; i < c.parts.size(); ++i) {
    if (i > 0) script.WaitForRelease();
    script.Send(c.parts[i].bytes);
  }
  return script;
}

std::string Url(const ScriptedServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
}

TEST(SlowDownload, EveryLineReachesAPipeBeforeTheRunWaits) {
  for (const SlowCase& c : SlowCases()) {
    TempDir dir;
    ScriptedServer server(SlowScript(c));
    ChildProcess run(TuglineBinary(), {Url(server)}, dir.Path());
    for (const Part& part : c.parts) {
      ASSERT_TRUE(run.ReadStdoutUntil(part.line_seen, kLineTimeLimitMs))
          << c.name << ": \"" << part.line_seen << "\" did not arrive";
      server.Release();
    }
    ProgramResult result = run.Wait(kProgramTimeLimitMs);
    EXPECT_EQ(0, result.ExitStatus) << c.name << ": " << result.Stdout;
    EXPECT_EQ(c.file, ReadFile(dir.File("file.bin"))) << c.name;
  }
}

// The display keeps to its refresh, but the count the run waits at is drawn.
TEST(SlowDownload, TheCountTheRunWaitsAtIsDrawnOnATerminal) {
  for (const SlowCase& c : SlowCases()) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
    TempDir dir;
    ScriptedServer server(SlowScript(c));
    ChildOptions options;
    options.StdoutFd = terminal.TerminalFd();
    ChildProcess run(TuglineBinary(), {Url(server)}, dir.Path(), options);
    for (const Part& part : c.parts) {
      ASSERT_TRUE(terminal.ReadUntil(part.drawn, kLineTimeLimitMs))
          << c.name << ": \"" << part.drawn << "\" was not drawn";
      server.Release();
    }
    ProgramResult result = run.Wait(kProgramTimeLimitMs);
    EXPECT_EQ(0, result.ExitStatus) << c.name;
    EXPECT_EQ(c.file, ReadFile(dir.File("file.bin"))) << c.name;
  }
}

// A stall does not freeze the display: it is drawn anew while the run waits,
// its rate falling, until the rest arrives.
TEST(SlowDownload, AStallIsDrawnWhileTheRunWaits) {
  const std::string body = PatternBytes(4096);
  const std::string drawn = "\r1.0 KiB of 4.0 KiB   25%";
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  TempDir dir;
  Script script;
  script.Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 4096"}));
  script.Send(body.substr(0, 1024));
  script.WaitForRelease();
  script.Send(body.substr(1024));
  ScriptedServer server(script);
  ChildOptions options;
  options.StdoutFd = terminal.TerminalFd();
  ChildProcess run(TuglineBinary(), {Url(server)}, dir.Path(), options);
  ASSERT_TRUE(terminal.ReadUntil(drawn, kLineTimeLimitMs));
  // Each second of the stall draws the same count again.
  for (int slice = 0; slice < 60 && CountOf(terminal.Received(), drawn) < 3; ++slice) {
    terminal.ReadUntil("\x01not in any display\x01", 100);
  }
  EXPECT_GE(CountOf(terminal.Received(), drawn), 3u) << terminal.Received();
  server.Release();
  ProgramResult result = run.Wait(kProgramTimeLimitMs);
  EXPECT_EQ(0, result.ExitStatus);
  EXPECT_EQ(body, ReadFile(dir.File("file.bin")));
}

}  // namespace
