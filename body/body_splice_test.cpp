// A plain body by splice over real loopback connections, against the same
// body through Recv: the same console text, file, count, outcome and socket
// error, also when the file stops taking bytes, when the file is resumed and
// when the run is stopped; and the built binary on a system that refuses
// splice.
#include "body/body_splice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "body/body_transfer.h"
#include "console/progress.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "net/socket_codes.h"
#include "testing/body_run.h"
#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/file_size_limit.h"
#include "testing/refuse_splice.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

enum class Path { kSplice, kRecv };

// A connected socket that counts the receives of the body that reach the
// network. For kRecv it says its descriptor does not carry the stream, which
// keeps the body on the Recv path.
class ObservedSocket : public NetTcpSocket {
 public:
  explicit ObservedSocket(Path path) : NetTcpSocket(kCreateSocket), path_(path) {}

  int Recv(char* destination, int32_t maximum, int32_t& received) override {
    if (BufferedBytes() == 0) ++network_receives_;
    return NetTcpSocket::Recv(destination, maximum, received);
  }
  bool HandleCarriesPlainStream() const override {
    return path_ == Path::kSplice && NetTcpSocket::HandleCarriesPlainStream();
  }

  int network_receives_ = 0;

 private:
  const Path path_;
};

std::string Answer(const std::string& status, int64_t announced, const std::string& body) {
  std::vector<std::string> headers = {"HTTP/1.1 " + status};
  if (announced > 0) headers.push_back("Content-Length: " + std::to_string(announced));
  return HttpAnswer(headers, body);
}

// The same answer with a header block of exactly the socket's buffer size:
// the first receive takes the whole block and nothing of the body, so the
// body starts with an empty buffer and goes by splice from its first byte.
std::string FullBufferAnswer(const std::string& status, int64_t announced,
                             const std::string& body) {
  const std::string head = Answer(status, announced, "");
  const std::string pad_line = "X-Pad: \r\n";
  const size_t pad = NetTcpSocket::kBufferSize - head.size() - pad_line.size();
  return head.substr(0, head.size() - 2) + "X-Pad: " + std::string(pad, 'p') + "\r\n\r\n" + body;
}

// The body's run, and the receives of its body that reached the network.
struct SpliceRun : BodyRun {
  int network_receives = 0;
};

// Headers and body of the answer over a fresh loopback connection, the body
// through the given path.
SpliceRun RunBody(const std::string& answer, Path path,
                  const BodyRunSetup& setup = BodyRunSetup()) {
  ScriptedServer server(Script().Send(answer));
  ObservedSocket client(path);
  if (client.Connect("127.0.0.1", server.Port()) != 0 ||
      client.SendString("GET / HTTP/1.1\r\n\r\n") != 0) {
    ADD_FAILURE() << "no connection: " << client.LastError;
    return {};
  }
  const BodyRun taken = TakeAnswerIntoFile(
      client, setup, [&client](const ResponseHead&) { client.network_receives_ = 0; });
  return {taken, client.network_receives_};
}

// Everything observable of the two runs is the same, and each took its path.
void ExpectSameRuns(const SpliceRun& spliced, const SpliceRun& received, const std::string& tag) {
  EXPECT_TRUE(SameText(received.output, spliced.output)) << tag;
  EXPECT_TRUE(received.file == spliced.file)
      << tag << ": files of " << received.file.size() << " and " << spliced.file.size() << " bytes";
  EXPECT_EQ(received.bytes_written, spliced.bytes_written) << tag;
  EXPECT_EQ(received.outcome, spliced.outcome) << tag;
  EXPECT_EQ(received.last_error, spliced.last_error) << tag;
  EXPECT_EQ(0, spliced.network_receives) << tag << ": the body went by splice";
  EXPECT_GT(received.network_receives, 0) << tag << ": the body went by Recv";
}

// A body with a length ends there: its last byte is the last received, and
// the server's close, or what it sends after, is never read.
TEST(SpliceBody, CopiesWhatRecvCopies) {
  struct Case {
    const char* name;
    size_t size;
    int64_t announced;  // 0: no Content-Length
    bool quiet;
    bool full_buffer;  // the header block fills the socket's buffer
    Outcome outcome;
    std::string tail;  // after the empty line that ends the progress line
  } cases[] = {
      {"announced", (1 << 20) + 17, (1 << 20) + 17, false, false, Outcome::kComplete, ""},
      {"from the first byte", (1 << 20) + 17, (1 << 20) + 17, false, true, Outcome::kComplete, ""},
      {"quiet", 3 << 20, 3 << 20, true, false, Outcome::kComplete, ""},
      {"longer than announced", 300000, 200000, false, false, Outcome::kComplete, ""},
      {"unannounced", 700001, 0, false, true, Outcome::kComplete, ""},
      {"cut short", 400000, 500000, false, false, Outcome::kConnectionClosed,
       "Error: connection closed before completion\n"},
  };
  for (const Case& c : cases) {
    const std::string body = PatternBytes(c.size);
    const std::string answer = c.full_buffer ? FullBufferAnswer("200 OK", c.announced, body)
                                             : Answer("200 OK", c.announced, body);
    BodyRunSetup setup;
    setup.quiet = c.quiet;
    SpliceRun spliced = RunBody(answer, Path::kSplice, setup);
    SpliceRun received = RunBody(answer, Path::kRecv, setup);
    ExpectSameRuns(spliced, received, c.name);
    const bool ends_at_length = c.announced > 0 && c.size >= static_cast<size_t>(c.announced);
    const size_t taken = ends_at_length ? static_cast<size_t>(c.announced) : c.size;
    EXPECT_TRUE(
        SameText(ProgressLines(static_cast<int64_t>(taken), c.announced, c.quiet) + "\n" + c.tail,
                 spliced.output))
        << c.name;
    EXPECT_TRUE(body.substr(0, taken) == spliced.file) << c.name;
    EXPECT_EQ(c.outcome, spliced.outcome) << c.name;
    EXPECT_EQ(ends_at_length ? 0 : kPeerClosed, spliced.last_error) << c.name;
  }
}

// A file-size limit refuses the bytes beyond it as a full disk does; the
// file keeps exactly the accepted ones, and nothing is received after.
TEST(SpliceBody, StopsAtAFileSizeLimitWithTheAcceptedBytes) {
  struct Case {
    const char* name;
    std::string existing;
    rlim_t limit;
  } cases[] = {
      {"fresh file", "", 300001},
      {"resumed file", PatternBytes(5000, 7), 5000 + 4096 * 20 + 1},
  };
  const std::string body = PatternBytes(1 << 20);
  for (const Case& c : cases) {
    const std::string answer =
        Answer(c.existing.empty() ? "200 OK" : "206 Partial Content", 1 << 20, body);
    BodyRunSetup setup;
    setup.existing = c.existing;
    SpliceRun runs[2];
    for (Path path : {Path::kSplice, Path::kRecv}) {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.Ok()) << c.name;
      runs[path == Path::kSplice ? 0 : 1] = RunBody(answer, path, setup);
    }
    ExpectSameRuns(runs[0], runs[1], c.name);
    const int64_t accepted = static_cast<int64_t>(c.limit - c.existing.size());
    EXPECT_EQ(accepted, runs[0].bytes_written) << c.name;
    EXPECT_EQ(Outcome::kWriteFailed, runs[0].outcome) << c.name;
    EXPECT_EQ(0, runs[0].last_error) << c.name;
    EXPECT_TRUE(c.existing + body.substr(0, static_cast<size_t>(accepted)) == runs[0].file)
        << c.name << ": a file of " << runs[0].file.size() << " bytes";
    EXPECT_TRUE(
        SameText(ProgressLines(accepted, 1 << 20, false) + "\nError: unable to write file <file>\n",
                 runs[0].output))
        << c.name;
  }
}

// A file opened for appending cannot take splice as it is; the body must
// still land after the bytes already there.
TEST(SpliceBody, ResumesAfterTheExistingBytes) {
  const std::string existing = PatternBytes(10000, 3);
  const std::string body = PatternBytes(500000);
  BodyRunSetup setup;
  setup.existing = existing;
  const std::string answer = Answer("206 Partial Content", 500000, body);
  SpliceRun spliced = RunBody(answer, Path::kSplice, setup);
  SpliceRun received = RunBody(answer, Path::kRecv, setup);
  ExpectSameRuns(spliced, received, "resumed");
  EXPECT_TRUE(existing + body == spliced.file) << "a file of " << spliced.file.size() << " bytes";
  EXPECT_EQ(500000, spliced.bytes_written);
  EXPECT_EQ(Outcome::kComplete, spliced.outcome);
}

// A file that refuses splice (/dev/full refuses it, and every write too)
// gets the bytes through Write, with Write's result.
TEST(SpliceBody, AFileThatRefusesSpliceGetsWrite) {
  BodyRunSetup setup;
  setup.output_name = "/dev/full";
  const std::string answer = FullBufferAnswer("200 OK", 300000, PatternBytes(300000));
  SpliceRun spliced = RunBody(answer, Path::kSplice, setup);
  SpliceRun received = RunBody(answer, Path::kRecv, setup);
  ExpectSameRuns(spliced, received, "/dev/full");
  EXPECT_EQ("\nError: unable to write file <file>\n", spliced.output);
  EXPECT_EQ(0, spliced.bytes_written);
  EXPECT_EQ(Outcome::kWriteFailed, spliced.outcome);
}

// The stop token answers "stop" from its kStopAt-th question on.
int questions = 0;
int stop_at = 0;
bool StopAtQuestion() { return ++questions >= stop_at; }

TEST(SpliceBody, AsksTheStopTokenBeforeEachReceive) {
  // Each receive moves at most a pipe's 1 MiB, so five of them cannot reach
  // the end of the body, however fast the loopback is.
  constexpr int kSize = 16 << 20;
  const std::string body = PatternBytes(kSize);
  const std::string answer = Answer("200 OK", kSize, body);
  for (int at : {1, 2, 3, 5}) {
    questions = 0;
    stop_at = at;
    BodyRunSetup setup;
    setup.stop = StopToken(StopAtQuestion);
    SpliceRun run = RunBody(answer, Path::kSplice, setup);
    EXPECT_EQ(Outcome::kInterrupted, run.outcome) << at;
    EXPECT_EQ(at, questions) << at << ": no question after the stop";
    EXPECT_EQ(0, run.network_receives) << at;
    // One receive per question before the stop: the first hands out what
    // the header block left in the socket's buffer.
    EXPECT_EQ(at == 1, run.bytes_written == 0) << at;
    EXPECT_LT(run.bytes_written, static_cast<int64_t>(body.size())) << at;
    EXPECT_TRUE(body.substr(0, static_cast<size_t>(run.bytes_written)) == run.file) << at;
    EXPECT_TRUE(
        SameText(ProgressLines(run.bytes_written, kSize, false) + "\nError: transfer interrupted\n",
                 run.output))
        << at;
  }
}

// The built binary where the system refuses splice: the run takes Recv and
// nothing observable changes.
TEST(SpliceBody, TheRunFallsBackWhereTheSystemRefusesSplice) {
  struct Case {
    const char* name;
    void (*before_exec)();
  } cases[] = {
      {"splice allowed", nullptr},
      {"EINVAL", RefuseSpliceWithEinval},
      {"ENOSYS", RefuseSpliceWithEnosys},
  };
  const std::string body = PatternBytes(2 << 20);
  for (const Case& c : cases) {
    TempDir dir;
    ScriptedServer server(Script().Send(Answer("200 OK", 2 << 20, body)));
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    ChildOptions options;
    options.BeforeExec = c.before_exec;
    ChildProcess run(TuglineBinary(), {"http://" + address + "/file.bin"}, dir.Path(), options);
    ProgramResult result = run.Wait(kProgramTimeLimitMs);
    EXPECT_EQ(0, result.ExitStatus) << c.name << ": " << result.Stderr;
    EXPECT_TRUE(body == ReadFile(dir.File("file.bin"))) << c.name;
    std::string output = WithoutRates(result.Stdout);
    // The address differs from run to run; what follows the header block
    // does not.
    size_t body_start = output.find("\n\nProgress: ");
    ASSERT_NE(std::string::npos, body_start) << c.name;
    output = output.substr(body_start);
    EXPECT_TRUE(SameText("\n\n" + ProgressLines(2 << 20, 2 << 20, false) + "\n", output)) << c.name;
  }
}

}  // namespace
