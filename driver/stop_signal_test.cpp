// A graceful stop: the built binary, a slow loopback server and a real
// signal. What was received stays in the file and a second run resumes.
#include "driver/stop_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "net/net_tcp_socket.h"
#include "testing/compare.h"
#include "testing/loopback_port.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

constexpr size_t kFileSize = 10000;
constexpr size_t kSentBeforeStop = 3000;
// Far beyond the time limit of the run: a program that waited for the
// server instead of stopping would be killed and the test would fail.
constexpr int kServerPauseMs = 120000;
constexpr int kRunTimeLimitMs = 15000;
// How long the test waits for the run to get where the signal is due.
constexpr int kArrivalLimitMs = 10000;

struct StopCase {
  int Signal;
  const char* Name;
};

const StopCase kStopCases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};

TEST(StopSignal, KeepsReceivedBytesAndASecondRunResumes) {
  const std::string body = PatternBytes(kFileSize);
  for (const StopCase& c : kStopCases) {
    TempDir dir;
    const std::string output = dir.File("file.bin");
    ScriptedServer slow(Script()
                            .Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 10000"},
                                             body.substr(0, kSentBeforeStop)))
                            .Pause(kServerPauseMs));
    const std::string url = "http://127.0.0.1:" + std::to_string(slow.Port()) + "/file.bin";

    ChildProcess run(TuglineBinary(), {url}, dir.Path());
    ASSERT_TRUE(WaitForFileSize(output, kSentBeforeStop, kArrivalLimitMs)) << c.Name;
    ASSERT_EQ(kill(run.Pid(), c.Signal), 0) << c.Name;
    ProgramResult stopped = run.Wait(kRunTimeLimitMs);

    EXPECT_FALSE(stopped.TimedOut) << c.Name;
    EXPECT_EQ(stopped.ExitStatus, 1) << c.Name;
    EXPECT_TRUE(EndsWith(stopped.Stdout, "\t\t\r\nError: transfer interrupted\n"))
        << c.Name << ": " << stopped.Stdout;
    EXPECT_EQ(stopped.Stderr, "") << c.Name;
    EXPECT_EQ(ReadFile(output), body.substr(0, kSentBeforeStop)) << c.Name;

    ScriptedServer rest(
        Script().Send(HttpAnswer({"HTTP/1.1 206 Partial Content",
                                  "Content-Range: bytes 3000-9999/10000", "Content-Length: 7000"},
                                 body.substr(kSentBeforeStop))));
    const std::string rest_url = "http://127.0.0.1:" + std::to_string(rest.Port()) + "/file.bin";
    ProgramResult resumed = RunTuglineBinary({rest_url}, dir.Path());

    EXPECT_EQ(resumed.ExitStatus, 0) << c.Name << ": " << resumed.Stdout;
    ASSERT_EQ(rest.Requests().size(), 1u) << c.Name;
    EXPECT_NE(rest.Requests()[0].find("\r\nRange: bytes=3000-\r\n"), std::string::npos) << c.Name;
    EXPECT_EQ(ReadFile(output), body) << c.Name;
  }
}

// A body large enough to go by splice stops alike, and every progress line
// made before the stop reaches the console.
TEST(StopSignal, StopsABodyThatGoesBySplice) {
  constexpr size_t kLargeSize = 1 << 20;
  constexpr size_t kLargeSent = 300000;
  const std::string body = PatternBytes(kLargeSize);
  for (const StopCase& c : kStopCases) {
    TempDir dir;
    const std::string output = dir.File("file.bin");
    ScriptedServer slow(Script()
                            .Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 1048576"},
                                             body.substr(0, kLargeSent)))
                            .Pause(kServerPauseMs));
    const std::string url = "http://127.0.0.1:" + std::to_string(slow.Port()) + "/file.bin";

    ChildProcess run(TuglineBinary(), {url}, dir.Path());
    ASSERT_TRUE(WaitForFileSize(output, kLargeSent, kArrivalLimitMs)) << c.Name;
    ASSERT_EQ(kill(run.Pid(), c.Signal), 0) << c.Name;
    ProgramResult stopped = run.Wait(kRunTimeLimitMs);

    EXPECT_FALSE(stopped.TimedOut) << c.Name;
    EXPECT_EQ(stopped.ExitStatus, 1) << c.Name;
    EXPECT_NE(stopped.Stdout.find("Progress: 299008/1048576 bytes 28.52%"), std::string::npos)
        << c.Name;
    EXPECT_EQ(stopped.Stdout.find("Progress: 300032"), std::string::npos) << c.Name;
    EXPECT_TRUE(EndsWith(stopped.Stdout, "\t\t\r\nError: transfer interrupted\n")) << c.Name;
    EXPECT_TRUE(ReadFile(output) == body.substr(0, kLargeSent)) << c.Name;
  }
}

// A stop while the run waits for the next chunk's size line: the stream
// ended because of the stop, not because the server cut the body.
TEST(StopSignal, WhileWaitingForAChunkSizeIsAnInterruption) {
  TempDir dir;
  ScriptedServer slow(
      Script()
          .Send(HttpAnswer({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, "5\r\nhello\r\n"))
          .Pause(kServerPauseMs));
  const std::string url = "http://127.0.0.1:" + std::to_string(slow.Port()) + "/file.bin";

  ChildProcess run(TuglineBinary(), {url}, dir.Path());
  ASSERT_TRUE(WaitForFileSize(dir.File("file.bin"), 5, kArrivalLimitMs));
  // With the chunk written, the next sleep is the wait for the size line.
  ASSERT_TRUE(run.WaitUntilAsleep(kArrivalLimitMs));
  ASSERT_EQ(kill(run.Pid(), SIGINT), 0);
  ProgramResult stopped = run.Wait(kRunTimeLimitMs);

  EXPECT_FALSE(stopped.TimedOut);
  EXPECT_EQ(stopped.ExitStatus, 1);
  EXPECT_TRUE(
      EndsWith(stopped.Stdout, ">Transfer-Encoding: chunked\n\n\nError: transfer interrupted\n"))
      << stopped.Stdout;
  EXPECT_EQ(ReadFile(dir.File("file.bin")), "hello");
}

// A stop before any body byte: no answer to report, and a fresh file that
// received nothing is not left behind.
TEST(StopSignal, WhileWaitingForTheAnswerEndsAtOnce) {
  TempDir dir;
  ScriptedServer silent(Script().Pause(kServerPauseMs));
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/file.bin";

  ChildProcess run(TuglineBinary(), {url}, dir.Path());
  // Once the request has arrived, the run has sent it and waits for the
  // answer; the file was opened before the connection.
  ASSERT_TRUE(silent.WaitForRequests(1, kArrivalLimitMs));
  ASSERT_EQ(FileSize(dir.File("file.bin")), 0);
  ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
  ProgramResult stopped = run.Wait(kRunTimeLimitMs);

  EXPECT_FALSE(stopped.TimedOut);
  EXPECT_EQ(stopped.ExitStatus, 1);
  // The request echo with its two empty lines, the empty line after the
  // (missing) header block, and the stop.
  EXPECT_TRUE(EndsWith(stopped.Stdout,
                       "User-agent: Tugline/0.20 (Win32)\n\n\n\nError: transfer interrupted\n"))
      << stopped.Stdout;
  EXPECT_FALSE(FileExists(dir.File("file.bin")));
}

// A stop while a later hop of -L waits for its answer ends the run as on the
// first hop, and the fresh file that received nothing is not left behind.
TEST(StopSignal, WhileARedirectedRequestWaitsEndsAtOnce) {
  TempDir dir;
  ScriptedServer server({Script().Send(HttpAnswer({"HTTP/1.1 302 Found", "Location: /next"})),
                         Script().Pause(kServerPauseMs)});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";

  ChildProcess run(TuglineBinary(), {"-L", url}, dir.Path());
  ASSERT_TRUE(server.WaitForRequests(2, kArrivalLimitMs));
  ASSERT_EQ(kill(run.Pid(), SIGINT), 0);
  ProgramResult stopped = run.Wait(kRunTimeLimitMs);

  EXPECT_FALSE(stopped.TimedOut);
  EXPECT_EQ(stopped.ExitStatus, 1);
  EXPECT_NE(stopped.Stdout.find("\nGET /next HTTP/1.1\n"), std::string::npos) << stopped.Stdout;
  EXPECT_TRUE(EndsWith(stopped.Stdout,
                       "User-agent: Tugline/0.20 (Win32)\n\n\n\nError: transfer interrupted\n"))
      << stopped.Stdout;
  EXPECT_FALSE(FileExists(dir.File("file.bin")));
}

// The handler itself, in this process (each test runs in a process of its
// own): it keeps errno for the code it interrupted, shuts down the watched
// socket, and never touches a number that was closed and handed out again.
TEST(StopHandler, KeepsErrnoAndShutsDownOnlyTheCurrentSocket) {
  int closed_pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, closed_pair));
  StopWatchedSocket watch(closed_pair[0]);
  close(closed_pair[0]);
  watch.Follow(-1);
  int reused_pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, reused_pair));
  ASSERT_EQ(closed_pair[0], reused_pair[0]) << "the system hands out the lowest free number";

  InstallStopHandlers();
  errno = EAGAIN;
  ASSERT_EQ(0, raise(SIGINT));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_TRUE(StopRequested());

  ASSERT_EQ(1, write(reused_pair[1], "x", 1));
  char byte = 0;
  EXPECT_EQ(1, read(reused_pair[0], &byte, 1)) << "the reused number was shut down";

  int watched_pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, watched_pair));
  watch.Follow(watched_pair[0]);
  InstallStopHandlers();
  ASSERT_EQ(0, raise(SIGTERM));
  EXPECT_EQ(0, read(watched_pair[0], &byte, 1)) << "the watched socket reads as shut down";
  for (int fd :
       {closed_pair[1], reused_pair[0], reused_pair[1], watched_pair[0], watched_pair[1]}) {
    close(fd);
  }
}

// Runs side by side each watch their own socket: one stop shuts down all of
// them, and a watch that ended leaves its slot to the next.
TEST(StopHandler, ShutsDownTheSocketOfEveryRunSideBySide) {
  int first[2];
  int second[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, first));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, second));
  { StopWatchedSocket gone(first[1]); }
  StopWatchedSocket one(first[0]);
  StopWatchedSocket other(second[0]);
  InstallStopHandlers();
  ASSERT_EQ(0, raise(SIGINT));
  char byte = 0;
  EXPECT_EQ(0, read(first[0], &byte, 1)) << "the first run's socket reads as shut down";
  EXPECT_EQ(0, read(second[0], &byte, 1)) << "the second run's socket reads as shut down";
  ASSERT_EQ(1, write(first[0], "x", 1)) << "only the receiving side was shut down";
  for (int fd : {first[0], first[1], second[0], second[1]}) close(fd);
}

// A socket whose listener the watch is hands it each new handle: a stop then
// shuts down the connection the socket has, and, once the socket is gone, no
// number handed out again.
TEST(StopHandler, FollowsTheSocketThatTellsItsHandles) {
  LoopbackPort server(LoopbackPort::kListening);
  StopWatchedSocket watch(-1);
  int used = -1;
  {
    NetTcpSocket socket(NetTcpSocket::kNoSocket);
    socket.SetHandleListener(&watch);
    ASSERT_EQ(socket.Connect("127.0.0.1", server.Port()), 0);
    used = socket.Handle;
    InstallStopHandlers();
    ASSERT_EQ(0, raise(SIGINT));
    socket.Timeout = NetTcpSocket::kDoNotWait;
    char byte = 0;
    int32_t received = 0;
    EXPECT_EQ(socket.Recv(&byte, 1, received), -1) << "the receiving side reads as shut down";
  }
  int reused_pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, reused_pair));
  ASSERT_EQ(used, reused_pair[0]) << "the system hands out the lowest free number";
  InstallStopHandlers();
  ASSERT_EQ(0, raise(SIGTERM));
  ASSERT_EQ(1, write(reused_pair[1], "x", 1));
  char byte = 0;
  EXPECT_EQ(1, read(reused_pair[0], &byte, 1)) << "the reused number was shut down";
  close(reused_pair[0]);
  close(reused_pair[1]);
}

}  // namespace
