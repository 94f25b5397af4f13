// Whole runs of the built binary with --retry and --timeout: through a
// fault-injecting relay in front of a private nginx, against scripted
// servers that answer 503 or 429 with Retry-After or send nothing useful,
// and against servers that drip their bytes. Without nginx the relay tests
// are skipped, under CI they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_session.h"
#include "testing/compare.h"
#include "testing/fault_relay.h"
#include "testing/loopback_port.h"
#include "testing/nginx_server.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 8 << 20;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string LocalUrl(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

class RelayRetryTest : public testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    www_ = nginx_.MakeFolder("www");
    ASSERT_TRUE(nginx_.Start({"root {dir}/www;"})) << nginx_.Error();
  }

  // Puts the bytes under name on the server, dated seconds since 1970.
  void Serve(const std::string& name, const std::string& bytes, time_t date) {
    const std::string file = www_ + "/" + name;
    WriteFile(file, bytes);
    chmod(file.c_str(), 0644);
    timeval times[2] = {{date, 0}, {date, 0}};
    utimes(file.c_str(), times);
  }

  NginxServer nginx_;
  std::string www_;
  TempDir work_;
};

// Cuts that another attempt mends: by FIN and by reset mid-body, a reset
// before any answer, and a stall that --timeout ends. Each run ends in the
// server's bytes, every later connection resuming from what the file held
// with the version's ETag in If-Range, after waits of 1, 2, 4 ... s.
TEST_F(RelayRetryTest, CutsThatAnotherAttemptMendsEndInTheWholeFile) {
  const struct {
    const char* name;
    std::vector<Fault> faults;
    std::vector<std::string> options;
    int attempts;  // of 1 + --retry
  } cases[] = {
      {"three cuts",
       {{Fault::kCutWithFin, 3000000},
        {Fault::kCutWithReset, 1000000},
        {Fault::kCutWithFin, 2000000}},
       {"--retry", "5"},
       6},
      {"a reset before the answer", {{Fault::kRefuse, 0}}, {"--retry", "2"}, 3},
      {"a stall", {{Fault::kStall, 500000}}, {"--timeout", "2", "--retry", "1"}, 2},
  };
  const std::string bytes = PatternBytes(kFileSize);
  Serve("file.bin", bytes, 1577836800);
  for (const auto& c : cases) {
    std::remove(work_.File("file.bin").c_str());
    FaultRelay relay(nginx_.Port(0), c.faults);
    std::vector<std::string> arguments = {LocalUrl(relay.Port(), "/file.bin")};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());

    ProgramResult result = RunTuglineBinary(arguments, work_.Path());

    relay.Stop();
    const std::vector<std::string> log = relay.Log();
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout << Joined(log);
    EXPECT_TRUE(ReadFile(work_.File("file.bin")) == bytes) << c.name << ": the file differs";
    const size_t connections = c.faults.size() + 1;
    ASSERT_EQ(log.size(), connections) << c.name << "\n" << Joined(log);
    const std::vector<std::string> requests = relay.Requests();
    // A connection reset before its answer leaves nothing to resume.
    const bool first_held_bytes = c.faults[0].What != Fault::kRefuse;
    for (size_t i = first_held_bytes ? 1 : 2; i < requests.size(); ++i) {
      EXPECT_NE(requests[i].find("\r\nRange: bytes="), std::string::npos) << c.name << i;
      EXPECT_NE(requests[i].find("\r\nIf-Range: \""), std::string::npos) << c.name << i;
    }
    for (size_t i = 1, wait = 1; i < connections; ++i, wait *= 2) {
      const std::string line = "Retrying in " + std::to_string(wait) + " s (attempt " +
                               std::to_string(i + 1) + " of " + std::to_string(c.attempts) +
                               ")\nGetting ";
      EXPECT_NE(result.Stdout.find(line), std::string::npos) << c.name << "\n" << result.Stdout;
    }
    EXPECT_EQ(CountOf(result.Stdout, "initialized\n"), 1u) << c.name;
    EXPECT_EQ(CountOf(result.Stdout, "Retrying"), connections - 1) << c.name;
  }
}

// A new version between two attempts ends the run at once: the resumption
// is refused by the server's full answer, and no further attempt follows.
TEST_F(RelayRetryTest, AResourceChangedBetweenAttemptsEndsTheRun) {
  const std::string first_version = PatternBytes(kFileSize);
  Serve("file.bin", first_version, 1577836800);
  FaultRelay relay(nginx_.Port(0), {{Fault::kCutWithFin, 1000000}});
  ChildProcess run(TuglineBinary(), {LocalUrl(relay.Port(), "/file.bin"), "--retry", "3"},
                   work_.Path());
  ASSERT_TRUE(run.ReadStdoutUntil("Retrying in 1 s (attempt 2 of 4)\n", kProgramTimeLimitMs));
  Serve("file.bin", PatternBytes(kFileSize, 7), 1609459200);
  ProgramResult result = run.Wait(kProgramTimeLimitMs);
  relay.Stop();
  EXPECT_EQ(result.ExitStatus, 1) << result.Stdout;
  EXPECT_EQ(relay.Log().size(), 2u) << Joined(relay.Log());
  EXPECT_EQ(CountOf(result.Stdout, "Retrying"), 1u) << result.Stdout;
  const std::string held = ReadFile(work_.File("file.bin"));
  EXPECT_GT(held.size(), 0u);
  EXPECT_LT(held.size(), 1000000u);
  EXPECT_TRUE(held == first_version.substr(0, held.size())) << "the old bytes were changed";
}

// https to a port that speaks plain HTTP fails its handshake: a TLS
// failure, which no further attempt can mend.
TEST_F(RelayRetryTest, ATlsFailureIsNeverRetried) {
  if (!kTlsBuiltIn) GTEST_SKIP() << "built without TLS";
  FaultRelay relay(nginx_.Port(0), {});
  ProgramResult result = RunTuglineBinary(
      {"https://127.0.0.1:" + std::to_string(relay.Port()) + "/x", "--retry", "3"}, work_.Path());
  relay.Stop();
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_NE(result.Stdout.find("Error: TLS: "), std::string::npos) << result.Stdout;
  EXPECT_EQ(result.Stdout.find("Retrying"), std::string::npos) << result.Stdout;
  EXPECT_EQ(relay.Log().size(), 1u) << Joined(relay.Log());
}

// ---- scripted servers --------------------------------------------------

// 503 and 429 with Retry-After set the waits; the third attempt gets the
// file.
TEST(ScriptedRetryTest, RetryAfterOfA503AndA429SetsTheWaits) {
  ScriptedServer server({
      Script().Send(HttpAnswer(
          {"HTTP/1.1 503 Service Unavailable", "Retry-After: 1", "Content-Length: 4"}, "busy")),
      Script().Send(
          HttpAnswer({"HTTP/1.1 429 Too Many Requests", "Retry-After: 0", "Content-Length: 0"})),
      Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello")),
  });
  TempDir dir;
  const Clock::time_point start = Clock::now();
  ProgramResult result =
      RunTuglineBinary({LocalUrl(server.Port(), "/f.txt"), "--retry", "3"}, dir.Path());
  const int64_t elapsed = MillisecondsSince(start);
  server.Stop();
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_EQ(ReadFile(dir.File("f.txt")), "hello");
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_NE(result.Stdout.find("Retrying in 1 s (attempt 2 of 4)\nGetting "), std::string::npos)
      << result.Stdout;
  EXPECT_NE(result.Stdout.find("Retrying in 0 s (attempt 3 of 4)\nGetting "), std::string::npos)
      << result.Stdout;
  EXPECT_GE(elapsed, 1000);
}

// Retry-After counts on a 503 or a 429 only, and only as a real moment: a
// cut 200 that asks for 700 s is resumed after the backoff's 1 s, and so is
// a 503 that names a date no calendar holds.
TEST(ScriptedRetryTest, RetryAfterCountsOnlyWhereItMeansAWait) {
  const std::string rest = HttpAnswer(
      {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 5-9/10", "Content-Length: 5"},
      "world");
  const std::string whole = HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 10"}, "helloworld");
  const struct {
    const char* name;
    std::string first;
    std::string second;
  } cases[] = {
      {"cut 200", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nRetry-After: 700\r\n\r\nhello", rest},
      {"503 with 31 Feb",
       HttpAnswer({"HTTP/1.1 503 Service Unavailable", "Retry-After: Sat, 31 Feb 2099 10:00:00 GMT",
                   "Content-Length: 0"}),
       whole},
  };
  for (const auto& c : cases) {
    ScriptedServer server({Script().Send(c.first), Script().Send(c.second)});
    TempDir dir;
    ProgramResult result =
        RunTuglineBinary({LocalUrl(server.Port(), "/f.txt"), "--retry", "2", "-q"}, dir.Path());
    server.Stop();
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    EXPECT_EQ(ReadFile(dir.File("f.txt")), "helloworld") << c.name;
    EXPECT_NE(result.Stdout.find("Retrying in 1 s (attempt 2 of 3)\nGetting "), std::string::npos)
        << c.name << "\n"
        << result.Stdout;
    EXPECT_EQ(result.Stdout.find("asks to retry"), std::string::npos) << c.name;
  }
}

// Bytes that went to standard output cannot be resumed: a cut with "-o -"
// is not retried, and no second copy of the body follows the first bytes.
TEST(ScriptedRetryTest, ABodyCutOnStandardOutputIsNotSentAgain) {
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello";
  ScriptedServer server(
      {Script().Send(cut),
       Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 10"}, "helloworld"))});
  TempDir dir;
  ProgramResult result = RunTuglineBinary(
      {LocalUrl(server.Port(), "/f.txt"), "-o", "-", "-q", "--retry", "2"}, dir.Path());
  server.Stop();
  EXPECT_EQ(result.ExitStatus, 1) << result.Stderr;
  EXPECT_EQ(result.Stdout, "hello");
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(result.Stderr.find("Retrying"), std::string::npos) << result.Stderr;
}

// A Retry-After beyond what the program waits ends the run with a line;
// a 404 is no passing failure. Either way one request was made.
TEST(ScriptedRetryTest, AnswersNotWorthAnotherAttemptGetOneRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> head;
    const char* line;  // expected in the console
  };
  const Case cases[] = {
      {"404", {"HTTP/1.1 404 Not Found", "Content-Length: 0"}, "HTTP Error: 404"},
      {"503 for 601 s",
       {"HTTP/1.1 503 Service Unavailable", "Retry-After: 601", "Content-Length: 0"},
       "\nError: the server asks to retry after 601 s, longer than 600 s\n"},
      {"503 for more seconds than a count holds",
       {"HTTP/1.1 503 Service Unavailable", "Retry-After: 99999999999999999999",
        "Content-Length: 0"},
       "\nError: the server asks to retry after 99999999999999999999 s, longer than 600 s\n"},
  };
  for (const Case& c : cases) {
    ScriptedServer server({Script().Send(HttpAnswer(c.head)), Script().Send(HttpAnswer(c.head))});
    TempDir dir;
    ProgramResult result =
        RunTuglineBinary({LocalUrl(server.Port(), "/f"), "--retry", "2"}, dir.Path());
    server.Stop();
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
    EXPECT_NE(result.Stdout.find(c.line), std::string::npos) << c.name << result.Stdout;
    EXPECT_EQ(result.Stdout.find("Retrying"), std::string::npos) << c.name << result.Stdout;
  }
}

// A refused port with --retry 2: three attempts, waits of 1 and 2 s, then
// the run gives up with the last attempt's status.
TEST(ScriptedRetryTest, ARefusedPortIsTriedThreeTimesWithGrowingWaits) {
  LoopbackPort refusing(LoopbackPort::kRefusing);
  TempDir dir;
  const Clock::time_point start = Clock::now();
  ProgramResult result =
      RunTuglineBinary({LocalUrl(refusing.Port(), "/f"), "--retry", "2"}, dir.Path());
  const int64_t elapsed = MillisecondsSince(start);
  EXPECT_EQ(result.ExitStatus, 1) << result.Stdout;
  EXPECT_GE(elapsed, 3000);
  EXPECT_EQ(CountOf(result.Stdout, "Opening connection...\n"), 3u) << result.Stdout;
  EXPECT_NE(result.Stdout.find("Retrying in 1 s (attempt 2 of 3)\nGetting "), std::string::npos)
      << result.Stdout;
  EXPECT_NE(result.Stdout.find("Retrying in 2 s (attempt 3 of 3)\nGetting "), std::string::npos)
      << result.Stdout;
  EXPECT_EQ(CountOf(result.Stdout, "Retrying"), 2u) << result.Stdout;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// SIGINT during the wait ends the run before the next attempt.
TEST(ScriptedRetryTest, AStopSignalDuringTheWaitEndsTheRun) {
  const std::vector<std::string> busy = {"HTTP/1.1 503 Service Unavailable", "Retry-After: 30",
                                         "Content-Length: 0"};
  ScriptedServer server({Script().Send(HttpAnswer(busy)), Script().Send(HttpAnswer(busy))});
  TempDir dir;
  ChildProcess run(TuglineBinary(), {LocalUrl(server.Port(), "/f"), "--retry", "1"}, dir.Path());
  ASSERT_TRUE(run.ReadStdoutUntil("Retrying in 30 s (attempt 2 of 2)\n", kProgramTimeLimitMs));
  const Clock::time_point stopped = Clock::now();
  kill(run.Pid(), SIGINT);
  ProgramResult result = run.Wait(kProgramTimeLimitMs);
  // At once, not at the end of the 30 s: a few seconds allow for a slow machine.
  EXPECT_LT(MillisecondsSince(stopped), 5000);
  server.Stop();
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_TRUE(EndsWith(result.Stdout,
                       "Retrying in 30 s (attempt 2 of 2)\n"
                       "Error: transfer interrupted\n"))
      << result.Stdout;
  EXPECT_EQ(server.Requests().size(), 1u);
}

// ---- servers that drip -------------------------------------------------

// Accepts one connection and sends its bytes one at a time, one every half
// second, without reading anything, until they are all sent or the client
// leaves.
class DripServer {
 public:
  explicit DripServer(std::string bytes) : bytes_(std::move(bytes)) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
    thread_ = std::thread([this] { Drip(); });
  }
  ~DripServer() {
    if (write(stop_pipe_[1], "s", 1) == 1) thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
  }
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  int Port() const { return listener_.Port(); }
  int64_t DripMilliseconds() const { return static_cast<int64_t>(bytes_.size()) * 500; }

 private:
  void Drip() {
    pollfd waiting[2] = {{listener_.Descriptor(), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(waiting, 2, -1) <= 0 || waiting[1].revents != 0) return;
    int client = accept4(listener_.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    for (char byte : bytes_) {
      pollfd stop = {stop_pipe_[0], POLLIN, 0};
      if (client < 0 || poll(&stop, 1, 500) != 0) break;
      if (send(client, &byte, 1, MSG_NOSIGNAL) != 1) break;
    }
    if (client >= 0) close(client);
  }

  std::string bytes_;
  LoopbackPort listener_{LoopbackPort::kListening};
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

// A header block, and a TLS handshake, dripped a byte every half second
// would take the drip's whole time; --timeout 2 holds each of them as a
// whole.
TEST(DripTest, AHeaderBlockAndAHandshakeEndWithinTheTimeOut) {
  struct Case {
    const char* name;
    const char* scheme;
    std::string bytes;
  };
  const Case cases[] = {
      {"header block", "http", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Slow: yes\r\n\r\nhello"},
      // A TLS record header that announces a handshake of 64 bytes.
      {"handshake", "https", std::string("\x16\x03\x03\x00\x40", 5) + std::string(64, '\x02')},
  };
  for (const Case& c : cases) {
    if (!kTlsBuiltIn && std::string(c.scheme) == "https") continue;
    DripServer server(c.bytes);
    TempDir dir;
    const Clock::time_point start = Clock::now();
    ProgramResult result = RunTuglineBinary(
        {std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.Port()) + "/f",
         "--timeout", "2"},
        dir.Path());
    const int64_t elapsed = MillisecondsSince(start);
    EXPECT_EQ(result.ExitStatus, 1) << c.name << result.Stdout;
    EXPECT_GE(elapsed, 2000) << c.name;
    EXPECT_LT(elapsed, server.DripMilliseconds() / 2) << c.name << result.Stdout;
  }
}

}  // namespace
