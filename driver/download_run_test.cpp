// The run in process, with a clock whose waits take no time: the waits of
// --retry as the run asks for them, a stop that cuts one, each end of a
// body as the run's outcome, and the walks from the URL typed that signed
// links which expire call for.
#include "driver/download_run.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "testing/compare.h"
#include "testing/fault_relay.h"
#include "testing/file_attributes.h"
#include "testing/file_size_limit.h"
#include "testing/loopback_port.h"
#include "testing/range_server.h"
#include "testing/recorded_console.h"
#include "testing/scripted_server.h"
#include "testing/signed_links.h"
#include "testing/temp_dir.h"

namespace {

// 2015-10-21 07:28:00 GMT, and waits that are only counted; the stop comes
// with the wait numbered stop_at (from 1), none when 0.
class CountingClock : public RunClock {
 public:
  std::time_t Now() const override { return 1445412480; }
  bool WaitUnlessStopped(int64_t milliseconds) override {
    Waits.push_back(milliseconds);
    return static_cast<int>(Waits.size()) != StopAt;
  }

  std::vector<int64_t> Waits;
  int StopAt = 0;
};

struct InProcessRun {
  Outcome Result = Outcome::kComplete;
  std::string Console;
  std::vector<int64_t> Waits;
};

InProcessRun RunWith(const std::vector<std::string>& arguments, int stop_at = 0) {
  std::vector<const char*> words;
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  CommandLine options;
  ParseCommandLine(static_cast<int>(words.size()), words.data(), options);
  CountingClock clock;
  clock.StopAt = stop_at;
  InProcessRun run;
  RecordedConsole console;
  {
    DownloadRun download(options, DigestValue(), -1, {StopToken(), &clock, &console});
    run.Result = download.Run();
  }
  run.Console = console.Take();
  run.Waits = clock.Waits;
  return run;
}

std::string LocalUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/f"; }

TEST(DownloadRunTest, TheWaitsOfRetriesAreTheRunsToAskFor) {
  const std::string whole = HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello");
  const std::string busy =
      HttpAnswer({"HTTP/1.1 503 Service Unavailable", "Retry-After: 30", "Content-Length: 0"});
  // 20 s after the clock's now.
  const std::string busy_until =
      HttpAnswer({"HTTP/1.1 429 Too Many Requests", "Retry-After: Wed, 21 Oct 2015 07:28:20 GMT",
                  "Content-Length: 0"});
  const std::string cut_asking =
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nRetry-After: 700\r\n\r\nhe";
  const std::string gateway = HttpAnswer({"HTTP/1.1 502 Bad Gateway", "Content-Length: 0"});
  const std::string rest = HttpAnswer(
      {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 2-4/5", "Content-Length: 3"}, "llo");
  const struct {
    const char* name;
    std::vector<std::string> answers;
    std::vector<int64_t> waits;
    Outcome outcome;
  } cases[] = {
      {"Retry-After in seconds, then as a date",
       {busy, busy_until, whole},
       {30000, 20000},
       Outcome::kComplete},
      {"a cut 200 asks for nothing", {cut_asking, rest}, {1000}, Outcome::kComplete},
      {"the backoff doubles",
       {gateway, gateway, gateway, whole},
       {1000, 2000, 4000},
       Outcome::kComplete},
  };
  for (const auto& c : cases) {
    std::vector<Script> scripts;
    for (const std::string& answer : c.answers) scripts.push_back(Script().Send(answer));
    ScriptedServer server(scripts);
    TempDir dir;

    InProcessRun run =
        RunWith({LocalUrl(server.Port()), "-o", dir.File("f"), "--retry", "5", "-q"});

    EXPECT_EQ(c.waits, run.Waits) << c.name;
    EXPECT_EQ(c.outcome, run.Result) << c.name << "\n" << run.Console;
    EXPECT_EQ("hello", ReadFile(dir.File("f"))) << c.name;
  }
}

// A refused port is tried again after 1, 2 and 4 s; a stop during a wait
// ends the run there, with its line.
TEST(DownloadRunTest, AStopDuringAWaitEndsTheRun) {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  TempDir dir;
  const std::vector<std::string> arguments = {LocalUrl(refusing.Port()), "-o", dir.File("f"),
                                              "--retry", "3"};

  InProcessRun all = RunWith(arguments);
  InProcessRun stopped = RunWith(arguments, 2);

  EXPECT_EQ(std::vector<int64_t>({1000, 2000, 4000}), all.Waits);
  EXPECT_EQ(Outcome::kSocketFailed, all.Result);
  EXPECT_EQ(std::vector<int64_t>({1000, 2000}), stopped.Waits);
  EXPECT_EQ(Outcome::kInterrupted, stopped.Result);
  const std::string end = "Retrying in 2 s (attempt 3 of 4)\nError: transfer interrupted\n";
  ASSERT_GE(stopped.Console.size(), end.size());
  EXPECT_EQ(end, stopped.Console.substr(stopped.Console.size() - end.size()));
  EXPECT_FALSE(FileExists(dir.File("f")));
}

// What the console shows after the echo of the answer's head and its empty
// line, with the output file's path shown as "<file>".
std::string AfterHeadEcho(const std::string& console, const std::string& path) {
  const size_t echo_end = console.find("\n\n", console.rfind("\n>"));
  if (echo_end == std::string::npos) return "no head echo";
  std::string rest = console.substr(echo_end + 2);
  for (size_t at = rest.find(path); at != std::string::npos; at = rest.find(path)) {
    rest.replace(at, path.size(), "<file>");
  }
  return rest;
}

// Each way a body can end, brought about by a real server and a real file:
// its outcome is the run's, with its closing line right after the body. A
// failed socket (a reset, a time-out) gets no line in a pipe or a file,
// where a stop could still replace it; a terminal's line is the binary's
// test. The file keeps the bytes that came.
TEST(DownloadRunTest, EachEndOfABodyIsTheRunsOutcomeWithItsLine) {
  const std::string cut = HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 10"}, "hello");
  const std::string large(200 * 1024, 'x');
  const std::string long_size_line(1024 * 1024 + 2, '1');
  const struct {
    const char* name;
    Script script;
    std::vector<std::string> options;
    rlim_t file_size_limit;  // 0: none
    Outcome outcome;
    int exit_status;
    std::string after_head;
    std::string file;
  } cases[] = {
      {"whole",
       Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello")),
       {},
       0,
       Outcome::kComplete,
       0,
       "Progress: 5/5 bytes 100.00%\t\t\r\n",
       "hello"},
      {"the server closes before the length (FIN)",
       Script().Send(cut),
       {},
       0,
       Outcome::kConnectionClosed,
       1,
       "\nError: connection closed before completion\n",
       "hello"},
      {"the server resets (RST)",
       Script().Send(cut).Reset(),
       {},
       0,
       Outcome::kSocketFailed,
       1,
       "\n",
       "hello"},
      {"the server goes silent past --timeout 1",
       Script().Send(cut).HoldOpen(),
       {"--timeout", "1"},
       0,
       Outcome::kSocketFailed,
       1,
       "\n",
       "hello"},
      {"the file refuses bytes past 64 KiB",
       Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 204800"}, large)),
       {},
       64 * 1024,
       Outcome::kWriteFailed,
       1,
       "\nError: unable to write file <file>\n",
       large.substr(0, 64 * 1024)},
      {"a chunk size line beyond its limit",
       Script().Send(
           HttpAnswer({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, long_size_line + "\r\n")),
       {},
       0,
       Outcome::kResponseHeaderTooLong,
       1,
       "\nError: response header too long\n",
       ""},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    TempDir dir;
    const std::string path = dir.File("f");
    std::vector<std::string> arguments = {LocalUrl(server.Port()), "-o", path, "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    InProcessRun run;
    {
      std::optional<FileSizeLimit> limit;
      if (c.file_size_limit > 0) {
        ASSERT_TRUE(limit.emplace(c.file_size_limit).Ok()) << c.name;
      }
      run = RunWith(arguments);
    }

    EXPECT_EQ(c.outcome, run.Result) << c.name;
    EXPECT_EQ(c.exit_status, ExitStatus(run.Result)) << c.name;
    EXPECT_EQ(c.after_head, AfterHeadEcho(run.Console, path)) << c.name << "\n" << run.Console;
    EXPECT_TRUE(SameBytes(c.file, ReadFile(path))) << c.name;
  }
}

// A server whose /file redirects to a signed link of its own, served by a
// RangeServer that the gate lets through while the link holds.
struct SigningServer {
  explicit SigningServer(const std::string& body, SigningRules rules = SigningRules())
      : Links(std::move(rules)),
        Server(body, 8, RangeServer::kRefuse, 0,
               [this](const std::string& head) { return Links.Answer(head); }) {}

  SignedLinks Links;
  RangeServer Server;
};

// The log's entries with each link's exp=... left out, as it depends on
// the clock.
std::vector<std::string> Walked(const SignedLinks& links) {
  std::vector<std::string> entries = links.Log();
  for (std::string& entry : entries) {
    const size_t exp = entry.find("exp=");
    if (exp != std::string::npos) entry.erase(exp, entry.find('&', exp) + 1 - exp);
  }
  return entries;
}

// A refusal by the target of the walk just made is the answer: a link
// signed a moment ago has not expired, so the walk is not made again, and
// a 403 is no reason for another attempt of --retry; nor is one of the URL
// typed itself. (A later connection of --connections, which reuses an older
// link, walks again: segmented_download_test.cpp.)
TEST(DownloadRunTest, ARefusalByTheTargetOfAFreshWalkIsTheAnswer) {
  const std::string body = PatternBytes(3000);
  SigningRules first_refused;
  first_refused.RefusedFromTheStart = {1};
  const struct {
    const char* name;
    SigningRules rules;
    const char* path;
    std::vector<std::string> walked;
  } cases[] = {
      {"the target refuses", first_refused, "/file", {"/file 302", "/signed?sig=1 403"}},
      {"the URL typed refuses", SigningRules(), "/signed?exp=1&sig=7", {"/signed?sig=7 403"}},
  };
  for (const auto& c : cases) {
    SigningServer site(body, c.rules);
    TempDir dir;
    const std::string url = "http://127.0.0.1:" + std::to_string(site.Server.Port()) + c.path;

    InProcessRun run = RunWith({url, "-L", "-o", dir.File("f"), "--retry", "3", "-q"});

    EXPECT_EQ(Outcome::kHttpError, run.Result) << c.name << "\n" << run.Console;
    EXPECT_EQ(c.walked, Walked(site.Links)) << c.name;
    EXPECT_EQ(std::vector<int64_t>(), run.Waits) << c.name;
    EXPECT_EQ(run.Console.find("following the redirects again"), std::string::npos) << c.name;
    EXPECT_FALSE(FileExists(dir.File("f"))) << c.name;
  }
}

// A body cut short is resumed from the URL typed, by another attempt of
// --retry or by a run again: each walks the redirect anew and resumes from
// a fresh link, and the record names the URL typed without its user
// information, never the signed link.
TEST(DownloadRunTest, AnAttemptAfterACutWalksFromTheUrlTypedAgain) {
  const std::string body = PatternBytes(512 * 1024);
  const struct {
    const char* name;
    std::vector<std::string> options;
    int runs;
    std::vector<int64_t> waits;  // of the last run
  } cases[] = {
      {"another attempt", {"--retry", "2"}, 1, {1000}},
      {"a run again", {}, 2, {}},
  };
  for (const auto& c : cases) {
    SigningServer site(body);
    // The first link's answer is cut after its head and 100000 bytes.
    FaultRelay relay(site.Server.Port(),
                     {{Fault::kPass, 0}, {Fault::kCutWithFin, 100000}, {Fault::kPass, 0}});
    TempDir dir;
    const std::string address = "127.0.0.1:" + std::to_string(relay.Port());
    std::vector<std::string> arguments = {"http://user:secret@" + address + "/file", "-L", "-o",
                                          dir.File("f"), "-q"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    InProcessRun run;
    for (int runs = 0; runs < c.runs; ++runs) run = RunWith(arguments);

    EXPECT_EQ(Outcome::kComplete, run.Result) << c.name << "\n" << run.Console;
    EXPECT_EQ(c.waits, run.Waits) << c.name;
    EXPECT_TRUE(SameBytes(body, ReadFile(dir.File("f")))) << c.name;
    const std::vector<std::string> walked = Walked(site.Links);
    ASSERT_EQ(4u, walked.size()) << c.name;
    EXPECT_EQ("/file 302", walked[0]) << c.name;
    EXPECT_EQ("/signed?sig=1 body", walked[1]) << c.name;
    EXPECT_EQ("/file Range: bytes=", walked[2].substr(0, 19)) << c.name;
    EXPECT_EQ("/signed?sig=2 Range: bytes=", walked[3].substr(0, 27)) << c.name;
    EXPECT_EQ("http://" + address + "/file", Attribute(dir.File("f"), "user.xdg.origin.url"))
        << c.name;
  }
}

}  // namespace
