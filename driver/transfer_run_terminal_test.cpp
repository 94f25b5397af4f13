// Runs of the built binary with standard output on a pseudo terminal: the
// reasons of failed connections, the progress display and the request echo
// of a redirect. The same runs into a pipe keep their bytes exactly.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/loopback_port.h"
#include "testing/pseudo_terminal.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

const std::string kBanner = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line\n";
// A first label over 63 characters fails in the resolver itself, so no
// query leaves the machine.
const std::string kUnknownName =
    "an-unknown-host-name-whose-first-label-is-longer-than-sixty-three-characters.invalid";

std::string Preamble(const std::string& host_line, const std::string& url) {
  return kBanner + "\n" + host_line + "\ninitialized\nGetting " + url + "\n";
}

std::string RequestEcho(const std::string& address) {
  return "Sending request:\n\nGET /file.bin HTTP/1.1\nConnection: close\nHost: " + address +
         "\nAccept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n"
         "User-agent: Tugline/0.20 (Win32)\n\n\n";
}

struct Shown {
  std::string Text;
  int ExitStatus = -1;
};

// The run with standard output on a terminal of the given width, of the
// program itself or of a command that runs it (unshare, say) with the
// program and arguments after its own words.
Shown RunOnTerminal(const std::vector<std::string>& arguments, const std::string& dir,
                    unsigned short columns = 80, const std::vector<std::string>& command = {}) {
  PseudoTerminal terminal;
  if (!terminal.Ok()) return {"(no pseudo terminal)", -1};
  winsize size = {};
  size.ws_row = 24;
  size.ws_col = columns;
  ioctl(terminal.TerminalFd(), TIOCSWINSZ, &size);
  ChildOptions options;
  options.StdoutFd = terminal.TerminalFd();
  std::vector<std::string> words = arguments;
  std::string program = TuglineBinary();
  if (!command.empty()) {
    words = std::vector<std::string>(command.begin() + 1, command.end());
    words.push_back(TuglineBinary());
    words.insert(words.end(), arguments.begin(), arguments.end());
    program = command[0];
  }
  ChildProcess run(program, words, dir, options);
  ProgramResult result = run.Wait(kProgramTimeLimitMs);
  return {terminal.TakeAllWritten(), result.ExitStatus};
}

std::string ServerUrl(const ScriptedServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
}

// The newest display drawn in text: from its "\r" to its "\x1b[K".
std::string LastDisplay(const std::string& text) {
  const size_t end = text.rfind("\x1b[K");
  if (end == std::string::npos) return "(no display)";
  const size_t start = text.rfind('\r', end);
  return start == std::string::npos ? "(no start)" : text.substr(start + 1, end - start - 1);
}

// A failed connection says why on a terminal, in a line after the bare
// "Opening connection..."; a pipe gets that bare line and nothing more.
TEST(TerminalReasons, AFailedConnectionSaysWhy) {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  const std::string refused_url =
      "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/file.bin";
  const struct {
    const char* name;
    std::string url;
    std::string host_line;
    const char* reason;
  } cases[] = {
      {"refused", refused_url, "127.0.0.1", "Error: connection refused\n"},
      {"unknown host", "http://" + kUnknownName + "/file.bin", kUnknownName,
       "Error: host not found\n"},
      {"port beyond 65535", "http://127.0.0.1:109903/file.bin", "127.0.0.1",
       "Error: port outside 1 to 65535\n"},
      {"port 0", "http://127.0.0.1:0/file.bin", "127.0.0.1", "Error: port outside 1 to 65535\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string before = Preamble(c.host_line, c.url) + "Opening connection...\n";
    Shown shown = RunOnTerminal({c.url}, dir.Path());
    EXPECT_EQ(shown.Text, before + c.reason) << c.name;
    EXPECT_EQ(shown.ExitStatus, 1) << c.name;
    ProgramResult piped = RunTuglineBinary({c.url}, dir.Path());
    EXPECT_EQ(piped.Stdout, before) << c.name;
    EXPECT_EQ(piped.ExitStatus, 1) << c.name;
  }
}

// A server that takes the connection and never answers runs the wait out;
// in a network namespace of its own, whose loopback is down, the network is
// unreachable. A terminal is told each reason; a pipe gets no "Error" line.
TEST(TerminalReasons, ATimeOutAndAnUnreachableNetworkSayWhy) {
  LoopbackPort silent(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/file.bin";
  const std::string unshare = FindProgram("unshare", {"/usr/bin/unshare"});
  const bool as_root = geteuid() == 0;
  if (!as_root && UnderCi()) FAIL() << "the unreachable network needs root under CI (CI=true)";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> command;
    const char* reason;
  } cases[] = {
      {"timed out", {url, "--timeout", "1"}, {}, "\nError: connection timed out\n"},
      {"unreachable",
       {url},
       {unshare, "-n"},
       "Opening connection...\nError: network unreachable\n"},
  };
  for (const auto& c : cases) {
    if (!c.command.empty() && !as_root) continue;  // no namespace without root
    TempDir dir;
    Shown shown = RunOnTerminal(c.arguments, dir.Path(), 80, c.command);
    EXPECT_EQ(shown.ExitStatus, 1) << c.name << "\n" << shown.Text;
    EXPECT_TRUE(EndsWith(shown.Text, c.reason)) << c.name << "\n" << shown.Text;
  }
  // The same time-out into a pipe ends as it always did, without the line.
  TempDir dir;
  ProgramResult piped = RunTuglineBinary({url, "--timeout", "1"}, dir.Path());
  EXPECT_EQ(piped.ExitStatus, 1);
  EXPECT_EQ(piped.Stdout.find("Error"), std::string::npos) << piped.Stdout;
}

// A server that resets the connection in the middle of the body: a terminal
// is told so after the line that ends the progress display, a pipe gets
// today's progress lines and the empty line, and nothing more.
TEST(TerminalReasons, AResetInTheBodySaysSo) {
  const std::string head = HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 100000"});
  const std::string part = PatternBytes(5120);
  auto script = [&] { return Script().Send(head + part).Reset(); };
  ScriptedServer server({script(), script()});
  const std::string url = ServerUrl(server);
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());

  TempDir terminal_dir;
  Shown shown = RunOnTerminal({url}, terminal_dir.Path());
  EXPECT_EQ(shown.ExitStatus, 1);
  const std::string reason = "\nError: connection reset\n";
  ASSERT_GE(shown.Text.size(), reason.size()) << shown.Text;
  EXPECT_EQ(shown.Text.substr(shown.Text.size() - reason.size()), reason) << shown.Text;
  EXPECT_EQ(LastDisplay(shown.Text).substr(0, 27), "5.0 KiB of 97.7 KiB    5%  ") << shown.Text;
  EXPECT_EQ(ReadFile(terminal_dir.File("file.bin")), part);

  TempDir pipe_dir;
  ProgramResult piped = RunTuglineBinary({url}, pipe_dir.Path());
  std::string progress;
  for (int64_t count = 1024; count <= 5120; count += 1024) progress += ProgressText(count, 100000);
  EXPECT_EQ(WithoutRates(piped.Stdout),
            Preamble("127.0.0.1", url) + "Opening connection...open\n" + RequestEcho(address) +
                ">HTTP/1.1 200 OK\n>Content-Length: 100000\n\n" + progress + "\n");
  EXPECT_EQ(piped.ExitStatus, 1);
  EXPECT_EQ(ReadFile(pipe_dir.File("file.bin")), part);
}

// A redirect's target is the server's text also in the echo of the request
// that asks for it: a terminal sees its C1 bytes (single bytes, escaped in
// either locale) in the visible form; a pipe gets them as sent.
TEST(TerminalServerText, TheRequestEchoOfARedirectShowsItsControlsVisibly) {
  auto script = [] {
    return std::vector<Script>{
        Script().Send(HttpAnswer(
            {"HTTP/1.1 302 Found", "Location: /next\x9d\x32;PWNED\x9c", "Content-Length: 0"})),
        Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 2"}, "ok"))};
  };
  ScriptedServer terminal_server(script());
  ScriptedServer pipe_server(script());
  const std::string shown_line = "\nGET /next\\x9d2;PWNED\\x9c HTTP/1.1\n";
  TempDir dir;
  Shown shown = RunOnTerminal({"-L", ServerUrl(terminal_server)}, dir.Path());
  EXPECT_EQ(shown.ExitStatus, 0) << shown.Text;
  EXPECT_NE(shown.Text.find(shown_line), std::string::npos) << shown.Text;
  EXPECT_EQ(shown.Text.find('\x9d'), std::string::npos) << shown.Text;
  ProgramResult piped = RunTuglineBinary({"-L", ServerUrl(pipe_server)}, dir.Path());
  EXPECT_NE(piped.Stdout.find("\nGET /next\x9d\x32;PWNED\x9c HTTP/1.1\n"), std::string::npos)
      << piped.Stdout;
}

void SetColumns(int fd, unsigned short columns) {
  winsize size = {};
  size.ws_row = 24;
  size.ws_col = columns;
  ioctl(fd, TIOCSWINSZ, &size);
}

// The display at the terminal's width, one column short; after a resize
// (SIGWINCH, which reaches the program while it waits for the network and
// must not end that wait) at the new width. A pipe gets today's lines.
TEST(TerminalDisplay, FillsTheWidthAndFollowsAResize) {
  const std::string body = PatternBytes(64 * 1024);
  auto script = [&] {
    return Script()
        .Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 65536"}) + body.substr(0, 16384))
        .WaitForRelease()
        .Send(body.substr(16384));
  };
  ScriptedServer server({script(), script()});
  const std::string url = ServerUrl(server);

  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  SetColumns(terminal.TerminalFd(), 60);
  TempDir terminal_dir;
  ChildOptions options;
  options.StdoutFd = terminal.TerminalFd();
  ChildProcess run(TuglineBinary(), {url}, terminal_dir.Path(), options);
  ASSERT_TRUE(terminal.ReadUntil("\r16.0 KiB of 64.0 KiB   25%", 10000)) << terminal.Received();
  ASSERT_TRUE(terminal.ReadUntil("\x1b[K", 10000));
  const std::string first = LastDisplay(terminal.Received());
  EXPECT_EQ(first.size(), 59u) << first;
  EXPECT_EQ(first.back(), ']') << first;
  ASSERT_TRUE(run.WaitUntilAsleep(10000));
  SetColumns(terminal.TerminalFd(), 100);
  kill(run.Pid(), SIGWINCH);
  server.Release();
  ProgramResult result = run.Wait(kProgramTimeLimitMs);
  const std::string shown = terminal.TakeAllWritten();
  EXPECT_EQ(result.ExitStatus, 0) << shown;
  const std::string last = LastDisplay(shown);
  EXPECT_EQ(last.substr(0, 26), "64.0 KiB of 64.0 KiB  100%") << last;
  EXPECT_EQ(last.size(), 99u) << last;
  EXPECT_EQ(last.substr(last.size() - 3), "##]") << last;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\x1b[K\n") << "the line end closes the display";
  EXPECT_EQ(ReadFile(terminal_dir.File("file.bin")), body);

  TempDir pipe_dir;
  ChildProcess piped(TuglineBinary(), {url}, pipe_dir.Path());
  ASSERT_TRUE(piped.ReadStdoutUntil(ProgressText(16384, 65536), 10000));
  server.Release();
  ProgramResult piped_result = piped.Wait(kProgramTimeLimitMs);
  std::string progress;
  for (int64_t count = 1024; count <= 65536; count += 1024) progress += ProgressText(count, 65536);
  const std::string tail = ">Content-Length: 65536\n\n" + progress + "\n";
  const std::string out = WithoutRates(piped_result.Stdout);
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(piped_result.ExitStatus, 0);
}

}  // namespace
