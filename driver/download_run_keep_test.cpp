// Runs that hand their connection on, in process against a private nginx
// behind a relay that counts the connections: a kept connection serves the
// next download to its server, an error page read whole by its length
// does not end it, and one that the server has given up, or that it asked
// to close, is replaced, the download none the worse.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/download_run.h"
#include "testing/compare.h"
#include "testing/fault_relay.h"
#include "testing/nginx_server.h"
#include "testing/recorded_console.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

class StillClock : public RunClock {
 public:
  std::time_t Now() const override { return 1445412480; }
  bool WaitUnlessStopped(int64_t) override { return true; }
};

constexpr size_t kSize = 20000;

// What a run of words that asks to keep its connection, as a list run's
// download does, came to: its outcome, its console and the connection it
// leaves for another download, or nullptr.
struct KeptRunEnd {
  Outcome Result;
  std::string Console;
  std::unique_ptr<URL> Left;
};

KeptRunEnd RunKeepingItsConnection(const std::vector<std::string>& words,
                                   std::unique_ptr<URL> kept) {
  std::vector<const char*> arguments;
  for (const std::string& word : words) arguments.push_back(word.c_str());
  CommandLine options;
  ParseCommandLine(static_cast<int>(arguments.size()), arguments.data(), options);
  StillClock clock;
  RecordedConsole console;
  RunCollaborators with{StopToken(), &clock, &console};
  with.KeepAlive = true;
  DownloadRun run(options, DigestValue(), -1, with);
  run.Reuse(std::move(kept));
  KeptRunEnd end;
  end.Result = run.Run();
  end.Console = console.Take();
  end.Left = run.TakeReusable();
  return end;
}

class KeptConnectionTest : public ::testing::Test {
 protected:
  void StartNginx(const std::string& extra) {
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    const std::string www = nginx_.MakeFolder("www");
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
      WriteFile(www + "/" + name, PatternBytes(kSize, name[0]));
      chmod((www + "/" + name).c_str(), 0644);
    }
    ASSERT_TRUE(nginx_.Start({"root " + www + ";\n" + extra})) << nginx_.Error();
  }

  // One download of name through port, on kept when it can carry it; the
  // connection it leaves for another, or nullptr.
  std::unique_ptr<URL> Download(int port, const char* name, std::unique_ptr<URL> kept) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + name;
    const std::string output = work_.File(name);
    KeptRunEnd end = RunKeepingItsConnection({url, "-o", output, "-q"}, std::move(kept));
    EXPECT_EQ(Outcome::kComplete, end.Result) << name << end.Console;
    EXPECT_EQ(PatternBytes(kSize, name[0]), ReadFile(output)) << name;
    return std::move(end.Left);
  }

  NginxServer nginx_;
  TempDir work_;
};

TEST_F(KeptConnectionTest, OneConnectionServesDownloadAfterDownload) {
  StartNginx("");
  FaultRelay relay(nginx_.Port(0), {});
  std::unique_ptr<URL> kept = Download(relay.Port(), "a.bin", nullptr);
  ASSERT_NE(nullptr, kept);
  kept = Download(relay.Port(), "b.bin", std::move(kept));
  kept = Download(relay.Port(), "c.bin", std::move(kept));
  ASSERT_NE(nullptr, kept);
  kept.reset();
  relay.Stop();
  EXPECT_EQ(1u, relay.Requests().size()) << "one connection for three downloads";
}

// The server gives up an idle connection (nginx after its keepalive_timeout
// of 1 s); the next download finds it closed and opens its own.
TEST_F(KeptConnectionTest, AConnectionTheServerClosedIsReplaced) {
  StartNginx("keepalive_timeout 1s;");
  FaultRelay relay(nginx_.Port(0), {});
  std::unique_ptr<URL> kept = Download(relay.Port(), "a.bin", nullptr);
  ASSERT_NE(nullptr, kept);
  pollfd closed = {kept->Socket().Handle, POLLIN, 0};
  ASSERT_EQ(1, poll(&closed, 1, 10000)) << "nginx did not close the idle connection";
  kept = Download(relay.Port(), "b.bin", std::move(kept));
  ASSERT_NE(nullptr, kept);
  kept.reset();
  relay.Stop();
  EXPECT_EQ(2u, relay.Requests().size()) << "the closed connection was replaced";
}

// An error page that its Content-Length frames is read whole, its lines
// reported as ever, and the connection serves the next download, however
// long the server would keep it idle.
TEST_F(KeptConnectionTest, AnErrorPageIsReadWholeAndTheConnectionServesTheNext) {
  StartNginx("keepalive_timeout 600s;");
  FaultRelay relay(nginx_.Port(0), {});
  const std::string url = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/missing.bin";
  KeptRunEnd page = RunKeepingItsConnection({url, "-o", work_.File("missing.bin")}, nullptr);
  EXPECT_EQ(Outcome::kHttpError, page.Result);
  EXPECT_NE(std::string::npos, page.Console.find("HTTP Error: 404 Not Found\n<html>\n"))
      << page.Console;
  EXPECT_NE(std::string::npos, page.Console.find("</body>\n</html>\n")) << page.Console;
  std::unique_ptr<URL> kept = std::move(page.Left);
  ASSERT_NE(nullptr, kept);
  kept = Download(relay.Port(), "a.bin", std::move(kept));
  kept.reset();
  relay.Stop();
  EXPECT_EQ(1u, relay.Requests().size()) << "one connection for the page and the download";
}

// A page that no Content-Length frames (chunked, or a close-delimited one)
// is read to the stream's end: the server, told that no request follows,
// closes after it, and nothing is left to hand on.
TEST(KeptConnectionPages, APageWithoutItsLengthIsReadToTheStreamsEnd) {
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"chunked", HttpAnswer({"HTTP/1.1 404 Not Found", "Transfer-Encoding: chunked"},
                             "9\r\nno\r\nsuch\n\r\n0\r\n\r\n")},
      {"closed", HttpAnswer({"HTTP/1.1 404 Not Found"}, "no\nsuch\n")},
  };
  for (const auto& c : cases) {
    ScriptedServer server(Script().Send(c.answer).HoldOpen());
    TempDir work;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x.bin";
    const KeptRunEnd end = RunKeepingItsConnection({url, "-o", work.File("x.bin")}, nullptr);
    EXPECT_EQ(Outcome::kHttpError, end.Result) << c.name;
    EXPECT_NE(std::string::npos, end.Console.find("HTTP Error: 404 Not Found\n")) << c.name;
    EXPECT_EQ(nullptr, end.Left) << c.name;
  }
}

// An error page read whole before another attempt: its connection is
// closed before the wait, as the server that holds it would otherwise
// hold the next attempt's connection too, and the attempt that succeeds
// leaves its own to hand on.
TEST(KeptConnectionPages, APageBeforeAnotherAttemptLeavesItsConnection) {
  ScriptedServer server(
      {Script()
           .Send(HttpAnswer(
               {"HTTP/1.1 503 Service Unavailable", "Retry-After: 0", "Content-Length: 5"},
               "busy\n"))
           .HoldOpen(),
       Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello")).HoldOpen()});
  TempDir work;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x.bin";
  const std::string output = work.File("x.bin");
  // A connection held through the wait would run the next one out of time.
  const KeptRunEnd end =
      RunKeepingItsConnection({url, "-o", output, "--retry", "1", "--timeout", "5"}, nullptr);
  EXPECT_EQ(Outcome::kComplete, end.Result) << end.Console;
  EXPECT_EQ("hello", ReadFile(output));
  EXPECT_EQ(2u, server.Requests().size());
  EXPECT_NE(nullptr, end.Left);
}

// An answer that says "Connection: close" leaves nothing to hand on.
TEST_F(KeptConnectionTest, AnAnswerThatClosesLeavesNoConnection) {
  StartNginx("keepalive_requests 1;");
  EXPECT_EQ(nullptr, Download(nginx_.Port(0), "a.bin", nullptr));
}

}  // namespace
