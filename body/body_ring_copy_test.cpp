// https bodies through the writer thread, over real TLS connections to a
// private nginx and to scripted TLS servers: bodies many times the ring's
// size land byte for byte with every progress line a byte-wise copy shows;
// a file-size limit, a stop and a cut stream keep exactly the accepted
// bytes; and the built binary stopped by SIGINT mid-body resumes to the
// whole file.
#include "body/body_ring_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "body/body_transfer.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "testing/body_run.h"
#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/file_size_limit.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/tls_nginx_fixture.h"
#include "testing/tls_script_server.h"

namespace {

constexpr int64_t kRingBytes = int64_t{WriteRing::kBlocks} * WriteRing::kBlockSize;

// The body's run, and whether it went by the ring as the transfer asks
// before the body.
struct RingRun : BodyRun {
  bool went_by_ring = false;
};

// One GET over a fresh TLS connection to 127.0.0.1:port, its body through
// TransferBody into a fresh file; a file that holds bytes already asks for
// the rest.
RingRun RunTlsBody(int port, const std::string& path, const BodyRunSetup& setup) {
  NetTcpSocket client(NetTcpSocket::kCreateSocket);
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!setup.existing.empty()) {
    request += "Range: bytes=" + std::to_string(setup.existing.size()) + "-\r\n";
  }
  if (client.Connect("127.0.0.1", port) != 0 || client.StartTls("127.0.0.1") != 0 ||
      client.SendString((request + "\r\n").c_str()) != 0) {
    ADD_FAILURE() << "no connection: " << client.LastError;
    return {};
  }
  bool went_by_ring = false;
  // Asked before the body, as the transfer asks it.
  const BodyRun taken = TakeAnswerIntoFile(client, setup, [&](const ResponseHead& head) {
    went_by_ring = RingCopyIsWorthwhile(client, head.AnnouncedSize, 0);
  });
  return {taken, went_by_ring};
}

class RingCopyTest : public TlsNginxTest {
 protected:
  int Port() const { return server_.TlsPort(CertificateKind::kLoopback); }
};

TEST_F(RingCopyTest, ABodyLargerThanTheRingArrivesWithEveryProgressLine) {
  struct Case {
    const char* name;
    int64_t size;
    bool quiet;
  } cases[] = {
      {"progress", 2 * kRingBytes + 17, false},
      {"quiet", 5 * kRingBytes + 1, true},
      {"one block", WriteRing::kBlockSize, false},
  };
  for (const Case& c : cases) {
    const std::string source = server_.Serve("/ring.bin", static_cast<size_t>(c.size));
    BodyRunSetup setup;
    setup.quiet = c.quiet;
    RingRun run = RunTlsBody(Port(), "/ring.bin", setup);
    EXPECT_TRUE(run.went_by_ring) << c.name;
    EXPECT_EQ(Outcome::kComplete, run.outcome) << c.name;
    EXPECT_EQ(c.size, run.bytes_written) << c.name;
    EXPECT_TRUE(SameBytes(source, run.file)) << c.name;
    EXPECT_TRUE(SameText(ProgressLines(c.size, c.size, c.quiet) + "\n", run.output)) << c.name;
  }
}

// The limit falls in the first block, past the ring, and in a resumed file.
TEST_F(RingCopyTest, AFileSizeLimitKeepsExactlyTheAcceptedBytes) {
  const int64_t size = 3 * kRingBytes;
  const std::string source = server_.Serve("/limit.bin", static_cast<size_t>(size));
  struct Case {
    const char* name;
    size_t existing;
    rlim_t limit;
  } cases[] = {
      {"first block", 0, 300001},
      {"past the ring", 0, static_cast<rlim_t>(kRingBytes) + 12345},
      {"resumed", 5000, 5000 + 4096 * 300 + 1},
  };
  for (const Case& c : cases) {
    BodyRunSetup setup;
    setup.existing = source.substr(0, c.existing);
    RingRun run;
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.Ok()) << c.name;
      run = RunTlsBody(Port(), "/limit.bin", setup);
    }
    const int64_t accepted = static_cast<int64_t>(c.limit - c.existing);
    const int64_t announced = size - static_cast<int64_t>(c.existing);
    EXPECT_TRUE(run.went_by_ring) << c.name;
    EXPECT_EQ(Outcome::kWriteFailed, run.outcome) << c.name;
    EXPECT_EQ(accepted, run.bytes_written) << c.name;
    EXPECT_TRUE(SameBytes(source.substr(0, c.limit), run.file)) << c.name;
    EXPECT_TRUE(SameText(
        ProgressLines(accepted, announced, false) + "\nError: unable to write file <file>\n",
        run.output))
        << c.name;
  }
}

std::atomic<int> asks_before_stop{0};
bool StopAfterSomeAsks() { return asks_before_stop.fetch_sub(1) <= 0; }

// A stop between blocks writes every byte received before the run ends.
// Each block is at most kBlockSize bytes, so the body is still coming when
// the stop is asked for.
TEST_F(RingCopyTest, AStopKeepsEveryByteReceived) {
  const int64_t size = 16 * kRingBytes;
  const std::string source = server_.Serve("/stop.bin", static_cast<size_t>(size));
  for (int asks : {1, 6, 20}) {
    asks_before_stop = asks;
    BodyRunSetup setup;
    setup.stop = StopToken(StopAfterSomeAsks);
    RingRun run = RunTlsBody(Port(), "/stop.bin", setup);
    EXPECT_EQ(Outcome::kInterrupted, run.outcome) << asks;
    EXPECT_GT(run.bytes_written, 0) << asks;
    EXPECT_LT(run.bytes_written, size) << asks;
    EXPECT_EQ(static_cast<int64_t>(run.file.size()), run.bytes_written) << asks;
    EXPECT_TRUE(SameBytes(source.substr(0, run.file.size()), run.file)) << asks;
    EXPECT_TRUE(
        SameText(ProgressLines(run.bytes_written, size, false) + "\nError: transfer interrupted\n",
                 run.output))
        << asks;
  }
}

// The TLS stream ends mid-body without a close_notify, or is reset.
TEST_F(RingCopyTest, ACutStreamKeepsWhatArrived) {
  const int64_t announced = 3 * kRingBytes;
  const std::string sent = PatternBytes(static_cast<size_t>(2 * kRingBytes + 5), 3);
  for (bool reset : {false, true}) {
    TlsScriptServer server(server_.Certificates().CertificateFile(CertificateKind::kLoopback),
                           server_.Certificates().KeyFile(CertificateKind::kLoopback),
                           [&](TlsScriptConnection& connection) {
                             connection.ReadHead();
                             connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                              std::to_string(announced) + "\r\n\r\n" + sent);
                             if (reset) connection.Reset();
                           });
    ASSERT_NE(0, server.Port());
    RingRun run = RunTlsBody(server.Port(), "/cut.bin", BodyRunSetup());
    EXPECT_TRUE(run.went_by_ring) << reset;
    EXPECT_EQ(static_cast<int64_t>(run.file.size()), run.bytes_written) << reset;
    EXPECT_TRUE(SameBytes(sent.substr(0, run.file.size()), run.file)) << reset;
    if (reset) {
      // The socket reports the reset once the exchange is over; a reset may
      // overtake bytes not read yet.
      EXPECT_EQ(BodyEnd::kReset, run.end);
      EXPECT_TRUE(SameText(ProgressLines(run.bytes_written, announced, false) + "\n", run.output));
    } else {
      EXPECT_EQ(Outcome::kConnectionClosed, run.outcome);
      EXPECT_EQ(sent.size(), run.file.size());
      EXPECT_TRUE(SameText(ProgressLines(static_cast<int64_t>(sent.size()), announced, false) +
                               "\nError: connection closed before completion\n",
                           run.output));
    }
  }
}

// SIGINT while the paced body comes with its progress lines: the lines go
// up to exactly the bytes kept, and the next run completes the file.
TEST_F(RingCopyTest, SigintMidBodyThenAResumeCompletesTheFile) {
  const int64_t size = 600 * 1024;
  const std::string source = server_.Serve("/paced.bin", static_cast<size_t>(size));
  TempDir dir;
  const std::string output = dir.File("paced.bin");
  const std::string url = "https://127.0.0.1:" + std::to_string(Port());
  ChildProcess run(TuglineBinary(), {url + "/slow/paced.bin"}, dir.Path());
  // The first 64 KiB come at once, the rest takes some 17 s.
  for (int i = 0; i < 1000 && FileSize(output) < 80 * 1024; ++i) usleep(10000);
  ASSERT_GE(FileSize(output), 80 * 1024) << "the paced body did not start";
  ASSERT_EQ(0, kill(run.Pid(), SIGINT));
  ProgramResult stopped = run.Wait(kProgramTimeLimitMs);
  EXPECT_EQ(1, stopped.ExitStatus) << stopped.Stdout;
  const std::string kept = ReadFile(output);
  EXPECT_LT(kept.size(), source.size());
  EXPECT_TRUE(SameBytes(source.substr(0, kept.size()), kept));
  const std::string shown = WithoutRates(stopped.Stdout);
  const size_t body_start = shown.find("\n\nProgress: ");
  ASSERT_NE(std::string::npos, body_start) << shown.substr(0, 2000);
  EXPECT_TRUE(SameText(ProgressLines(static_cast<int64_t>(kept.size()), size, false) +
                           "\nError: transfer interrupted\n",
                       shown.substr(body_start + 2)));

  ProgramResult resumed = RunTuglineBinary({url + "/paced.bin", "-q"}, dir.Path());
  EXPECT_EQ(0, resumed.ExitStatus) << resumed.Stdout;
  EXPECT_NE(std::string::npos,
            resumed.Stdout.find("Range: bytes=" + std::to_string(kept.size()) + "-\n"));
  EXPECT_TRUE(SameBytes(source, ReadFile(output)));
}

}  // namespace
