/*
 * Runs TransferBody over scripted streams and checks what ended each body, what the file took and
 * what the observer heard. A table row pairs a stream and a plan with the expected result; the
 * plan is copied for the run, so the stop token, the observer or the read-past count can be set on
 * the copy. FramedLength stays -1, so a body without chunks is read to the stream's end, not just
 * to its announced size, unless a stop or a refused write comes first.
 */
#include "body/body_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "console/progress.h"
#include "file/output_file.h"
#include "net/socket_codes.h"
#include "testing/file_size_limit.h"
#include "testing/recorded_console.h"
#include "testing/scripted_socket.h"
#include "testing/temp_dir.h"

namespace {

struct EndCase {
  const char* name;
  std::string stream;
  BodyPlan plan;
  int end_code;  // how the scripted stream ends
  bool stop;
  BodyEnd end;
  int64_t bytes_written;
};

// HasLength needs an unchunked body with a size above 0, so Plan(false, 0) is a body that only the
// stream's end ends.
BodyPlan Plan(bool chunked, int64_t announced) {
  BodyPlan plan;
  plan.Chunked = chunked;
  plan.HasLength = !chunked && announced > 0;
  plan.AnnouncedSize = announced;
  plan.Quiet = true;
  plan.StartTime = CurrentSeconds();
  return plan;
}

// With 0 bytes announced an empty stream would count as whole; HeadCut alone makes this body
// incomplete.
BodyPlan CutHead() {
  BodyPlan plan = Plan(false, 0);
  plan.HeadCut = true;
  return plan;
}

BodyResult RunCase(const EndCase& c) {
  TempDir dir;
  OutputFile file;
  file.OutputName = dir.File("out").c_str();
  // ADD_FAILURE because the ASSERT macros return no value and cannot stand in a function that
  // returns a result; the run goes on after it.
  if (!OpenOutputFile(Estring(""), file)) ADD_FAILURE() << "cannot open " << dir.File("out");
  ScriptedSocket server(c.stream, {7}, c.end_code);
  // A token that says stop from the start ends the transfer before its first receive, hence 0
  // bytes in the stopped row.
  StopToken stop = c.stop ? StopToken([] { return true; }) : StopToken();
  RecordedConsole console;
  BodyPlan plan = c.plan;
  plan.Stop = stop;
  BodyResult result = TransferBody(console, server, file, plan);
  CloseOutputFile(file, result.BytesWritten);
  return result;
}

// What ended each body, with the bytes the file took.
TEST(TransferBody, SaysWhatEndedTheBody) {
  // End() looks at this fault first, so the row gives kLineTooLong although the socket's code is
  // kPeerClosed.
  const std::string long_line(1024 * 1024 + 2, '1');
  // The socket's code decides only once bytes are missing: a reset after 4 bytes of an unannounced
  // length is still kComplete. 8000000000000000 is 2^63, one more than a 63-bit count holds, so
  // the framing breaks and kPeerClosed makes that kClosedEarly.
  const EndCase cases[] = {
      {"a length, whole", "0123456789", Plan(false, 10), kPeerClosed, false, BodyEnd::kComplete,
       10},
      {"no length, to the close", "0123456789", Plan(false, 0), kPeerClosed, false,
       BodyEnd::kComplete, 10},
      {"chunked, whole", "3\r\nabc\r\n0\r\n\r\n", Plan(true, 0), kPeerClosed, false,
       BodyEnd::kComplete, 3},
      {"a length, closed early", "01234", Plan(false, 10), kPeerClosed, false,
       BodyEnd::kClosedEarly, 5},
      {"chunked, closed early", "3\r\nabc\r\n", Plan(true, 0), kPeerClosed, false,
       BodyEnd::kClosedEarly, 3},
      {"a chunk size no count holds", "8000000000000000\r\n", Plan(true, 0), kPeerClosed, false,
       BodyEnd::kClosedEarly, 0},
      {"the head was cut", "", CutHead(), kPeerClosed, false, BodyEnd::kClosedEarly, 0},
      {"a length, timed out", "01234", Plan(false, 10), kTimedOut, false, BodyEnd::kTimedOut, 5},
      {"a length, reset", "01234", Plan(false, 10), kConnectionReset, false, BodyEnd::kReset, 5},
      {"a length, another failure", "01234", Plan(false, 10), kTlsError, false,
       BodyEnd::kSocketFailed, 5},
      {"no length, reset: nothing is missing", "0123", Plan(false, 0), kConnectionReset, false,
       BodyEnd::kComplete, 4},
      {"stopped", "0123456789", Plan(false, 10), kPeerClosed, true, BodyEnd::kStopped, 0},
      {"a chunk size line too long", long_line + "\r\n", Plan(true, 0), kPeerClosed, false,
       BodyEnd::kLineTooLong, 0},
  };
  for (const EndCase& c : cases) {
    BodyResult result = RunCase(c);
    EXPECT_EQ(result.End, c.end) << c.name;
    EXPECT_EQ(result.BytesWritten, c.bytes_written) << c.name;
  }
}

// Ten bytes (chunk size a in hexadecimal) meet a file limited to 4. The transfer counts the
// accepted bytes before it acts on the failure, so both framings report 4, not 0.
TEST(TransferBody, AWriteTheFileRefusesEndsTheBody) {
  for (bool chunked : {false, true}) {
    EndCase c{"refused",
              chunked ? "a\r\n0123456789\r\n0\r\n\r\n" : "0123456789",
              Plan(chunked, chunked ? 0 : 10),
              kPeerClosed,
              false,
              BodyEnd::kWriteFailed,
              4};
    // Declared outside the block so that the limit's scope ends before the checks.
    BodyResult result;
    {
      FileSizeLimit limit(4);
      ASSERT_TRUE(limit.Ok());
      result = RunCase(c);
    }
    EXPECT_EQ(result.End, c.end) << chunked;
    EXPECT_EQ(result.BytesWritten, c.bytes_written) << chunked;
  }
}

// Records each count it hears, with the size the file had at that moment.
class RecordingObserver : public BodyObserver {
 public:
  // Keeps a reference: the file must outlive the observer.
  explicit RecordingObserver(const OutputFile& file) : file_(file) {}

  void BodyBytesWritten(int64_t bytes_written) override {
    // Measured inside the call, so a notice that ran ahead of its write would show a size below
    // the count.
    struct stat status {};
    fstat(file_.Descriptor(), &status);
    Counts.push_back(bytes_written);
    FileSizes.push_back(status.st_size);
  }

  std::vector<int64_t> Counts;
  std::vector<int64_t> FileSizes;

 private:
  const OutputFile& file_;
};

// The observer hears a growing count after blocks, each one already in the
// file, up to the bytes written; a body that moves in few blocks is heard
// few times, not once per byte.
TEST(TransferBody, TellsTheObserverWhatTheFileHolds) {
  struct ObserverCase {
    const char* name;
    std::string stream;
    BodyPlan plan;
    int64_t bytes_written;
  };
  const std::string plain(3000, 'x');
  // A block never crosses a chunk's end, so the chunked row is heard at 3 and at 8 when each chunk
  // moves whole.
  const ObserverCase cases[] = {
      {"a length", plain, Plan(false, 3000), 3000},
      {"to the close", plain, Plan(false, 0), 3000},
      {"chunked", "3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n", Plan(true, 0), 8},
  };
  for (const ObserverCase& c : cases) {
    TempDir dir;
    OutputFile file;
    file.OutputName = dir.File("out").c_str();
    ASSERT_TRUE(OpenOutputFile(Estring(""), file)) << c.name;
    ScriptedSocket server(c.stream, {1000}, kPeerClosed);
    RecordingObserver observer(file);
    RecordedConsole console;
    BodyPlan plan = c.plan;
    plan.Observer = &observer;
    BodyResult result = TransferBody(console, server, file, plan);
    CloseOutputFile(file, result.BytesWritten);
    EXPECT_EQ(result.BytesWritten, c.bytes_written) << c.name;
    // An ASSERT, since back() on an empty vector is undefined; it ends the whole test, later rows
    // included.
    ASSERT_FALSE(observer.Counts.empty()) << c.name;
    EXPECT_EQ(observer.Counts.back(), c.bytes_written) << c.name;
    EXPECT_LE(observer.Counts.size(), 3u) << c.name;
    for (size_t i = 0; i < observer.Counts.size(); ++i) {
      EXPECT_EQ(observer.FileSizes[i], observer.Counts[i]) << c.name << ", notice " << i;
      if (i > 0) {
        // Strictly greater, because a block that writes 0 bytes is not announced.
        EXPECT_GT(observer.Counts[i], observer.Counts[i - 1]) << c.name;
      }
    }
  }
}

// The first ReadPast bytes of a body are received and dropped, the rest is
// written: the file takes only the bytes after them, the observer hears
// only those, and the end is that of the whole body. Drops come in blocks
// as large as any, so a large prefix costs few receives.
TEST(TransferBody, ReadsPastTheBytesTheFileHolds) {
  struct ReadPastCase {
    const char* name;
    std::string stream;
    BodyPlan plan;
    // The prefix asked for; bytes_read_past is smaller when the stream ends inside it, as with 3
    // of 4.
    int64_t read_past;
    int end_code;
    BodyEnd end;
    std::string file;  // what the file holds after the body
    int64_t bytes_read_past;
  };
  const std::string body = "0123456789";
  // A drop stops at the end of the chunk or of the prefix. In the chunked row 3 bytes go, then 1
  // of the next 5, which leaves efgh. Dropped bytes count towards the announced size, so the last
  // row is complete with nothing written.
  const ReadPastCase cases[] = {
      {"a length", body, Plan(false, 10), 4, kPeerClosed, BodyEnd::kComplete, "456789", 4},
      {"to the close", body, Plan(false, 0), 4, kPeerClosed, BodyEnd::kComplete, "456789", 4},
      {"chunked, across chunks", "3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n", Plan(true, 0), 4,
       kPeerClosed, BodyEnd::kComplete, "efgh", 4},
      {"cut while reading past", "012", Plan(false, 10), 4, kPeerClosed, BodyEnd::kClosedEarly, "",
       3},
      {"cut after reading past", "012345", Plan(false, 10), 4, kPeerClosed, BodyEnd::kClosedEarly,
       "45", 4},
      {"timed out while reading past", "01", Plan(false, 10), 4, kTimedOut, BodyEnd::kTimedOut, "",
       2},
      {"nothing left after it", body, Plan(false, 10), 10, kPeerClosed, BodyEnd::kComplete, "", 10},
  };
  for (const ReadPastCase& c : cases) {
    TempDir dir;
    OutputFile file;
    file.OutputName = dir.File("out").c_str();
    ASSERT_TRUE(OpenOutputFile(Estring(""), file)) << c.name;
    ScriptedSocket server(c.stream, {3}, c.end_code);
    RecordingObserver observer(file);
    RecordedConsole console;
    BodyPlan plan = c.plan;
    plan.ReadPast = c.read_past;
    plan.Observer = &observer;
    BodyResult result = TransferBody(console, server, file, plan);
    CloseOutputFile(file, result.BytesWritten);
    EXPECT_EQ(result.End, c.end) << c.name;
    EXPECT_EQ(result.BytesReadPast, c.bytes_read_past) << c.name;
    EXPECT_EQ(result.BytesWritten, static_cast<int64_t>(c.file.size())) << c.name;
    EXPECT_EQ(ReadFile(dir.File("out")), c.file) << c.name;
    // Dropped bytes must stay out of the counts: in the first row a notice of 10 instead of 6
    // would fail.
    for (int64_t count : observer.Counts) EXPECT_LE(count, result.BytesWritten) << c.name;
  }
}

TEST(TransferBody, ReadsPastALargePrefixInLargeBlocks) {
  const int64_t size = 8 * 1024 * 1024;
  const std::string stream(static_cast<size_t>(size), 'x');
  TempDir dir;
  OutputFile file;
  file.OutputName = dir.File("out").c_str();
  ASSERT_TRUE(OpenOutputFile(Estring(""), file));
  ScriptedSocket server(stream, {}, kPeerClosed);
  RecordedConsole console;
  BodyPlan plan = Plan(false, size);
  // Leaves one byte to write: the last drop must stop one short of a full block, or that byte
  // would never reach the file.
  plan.ReadPast = size - 1;
  BodyResult result = TransferBody(console, server, file, plan);
  CloseOutputFile(file, result.BytesWritten);
  EXPECT_EQ(result.End, BodyEnd::kComplete);
  EXPECT_EQ(result.BytesWritten, 1);
  // 512 KiB a receive: 16 for the prefix, one for the last byte, one more
  // at most for the stream's end.
  EXPECT_LE(server.RecvCalls(), 18);
}

}  // namespace
