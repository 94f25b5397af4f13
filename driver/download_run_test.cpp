// The run in process, with a clock whose waits take no time: the waits of
// --retry as the run asks for them, and a stop that cuts one.
#include "driver/download_run.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "testing/loopback_port.h"
#include "testing/recorded_console.h"
#include "testing/scripted_server.h"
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

}  // namespace
