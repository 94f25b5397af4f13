/*
 * Drives the reading of an answer from header block to final report over scripted bytes, and
 * checks the console text, the parsed values, the file left behind and the outcome together.
 * Parsing tests feed one header block to ReadResponseHeaders; body tests skip the head, fill a
 * ResponseHead by hand and go through RunBody to TransferBody; whole-answer tests chain headers,
 * body and report on one socket, where the order matters because each step reads on from where the
 * last one stopped. The script's receive sizes and its way of ending are varied to show that
 * neither changes the bytes. A randomized comparison with a byte-wise reference and runs over a
 * loopback connection round it off.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "body/body_transfer.h"
#include "console/progress.h"
#include "http/origin_check.h"
#include "http/response_head.h"
#include "http/response_reader.h"
#include "http/response_report.h"
#include "http/run_outcome.h"
#include "net/socket_codes.h"
#include "testing/answer_run.h"
#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/file_size_limit.h"
#include "testing/recorded_console.h"
#include "testing/reference_body.h"
#include "testing/scripted_server.h"
#include "testing/scripted_socket.h"
#include "testing/temp_dir.h"

namespace {

// Expected when bytes are missing and the stream did not end on a time-out. A time-out with bytes
// missing gives Outcome::kSocketFailed and no such line, so the tests below add this text only for
// the closed case.
const char kClosedEarly[] = "Error: connection closed before completion\n";

// A start time the clock has not reached, so progress lines carry no rate.
std::time_t Future() { return CurrentSeconds() + 100000; }

// The progress line as written while the clock has not passed the start.
std::string Line(int64_t count, int64_t announced) {
  return FormatProgress(count, announced, 1, 0).Text();
}

// Lower-case hexadecimal without a prefix, as a chunk's size line needs it: 26 gives "1a". The 32
// bytes are ample for the 16 digits of a 64-bit size and the terminator.
std::string Hex(size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", value);
  return text;
}

// A chunked encoding of the pieces, ending with the last chunk.
std::string Chunked(const std::vector<std::string>& chunks) {
  // One piece "abc" becomes "3\r\nabc\r\n0\r\n\r\n". A piece must not be empty: its size line
  // would be "0", which is the last chunk, and the pieces after it would never be read as body.
  std::string body;
  for (const std::string& chunk : chunks) body += Hex(chunk.size()) + "\r\n" + chunk + "\r\n";
  return body + "0\r\n\r\n";
}

// The script and the head values of one RunBody call. The defaults describe a plain body without
// an announced size, on a connection that the peer closes at its end. An empty list of pieces
// leaves the receive sizes to the scripted socket, which then hands over a short stream in a
// single receive.
struct BodySetup {
  bool chunked = false;
  int64_t announced = 0;
  bool quiet = false;
  std::vector<size_t> pieces;  // receive sizes of the script
  int end = kPeerClosed;       // how the stream ends
};

// What is left of a run after its socket, console and temporary directory have gone out of scope.
// It holds copies, so a test can check them at any later time; path serves only to compare with
// messages that name the file.
struct BodyRun {
  std::string output;
  std::string path;  // where the file was
  std::string file;
  ResponseHead values;
  BodyResult body;
  RunOutcome outcome;
  int last_error = 0;
  int recv_calls = 0;
};

// The body as the run takes it: the transfer, then its outcome and closing
// line.
BodyResult TakeBody(Console& console, NetTcpSocket& server, OutputFile& file,
                    const ResponseHead& values, bool quiet, RunOutcome& outcome,
                    StopToken stop = StopToken()) {
  // PlanOfBody derives the plan from the head alone and knows nothing of a stop request, so the
  // token is put in afterwards. EndBody must follow TransferBody, since the outcome and the
  // closing line are derived from the BodyResult.
  BodyPlan plan = PlanOfBody(values, quiet);
  plan.Stop = stop;
  BodyResult body = TransferBody(console, server, file, plan);
  outcome.EndBody(console, body, file.OutputName);
  return body;
}

// TransferBody on a socket positioned at the body's first byte, into a
// fresh file.
BodyRun RunBody(const std::string& stream, const BodySetup& setup, StopToken stop = StopToken()) {
  // Only AnnouncedSize is set here, not DeclaredLength, so the announced size drives the progress
  // lines and the check for missing bytes but does not end the body. That is why a body of 3000
  // bytes with 1000 announced arrives whole in these tests, while the same answer read through
  // ReadResponseHeaders would stop at 1000.
  BodyRun run;
  TempDir dir;
  OutputFile file;
  file.OutputName = dir.File("out").c_str();
  // ADD_FAILURE instead of an ASSERT macro, because those return without a value and so compile
  // only in functions that return void.
  if (!OpenOutputFile(Estring(""), file)) ADD_FAILURE() << "cannot open " << dir.File("out");
  run.values.Chunked = setup.chunked;
  run.values.AnnouncedSize = setup.announced;
  run.values.StartTime = Future();
  ScriptedSocket server(stream, setup.pieces, setup.end);
  RecordedConsole console;
  run.body = TakeBody(console, server, file, run.values, setup.quiet, run.outcome, stop);
  run.output = console.Take();
  // The file is closed with the count of bytes the transfer wrote, and only then read back. Both
  // happen before the function returns, because the TempDir is local and its file is not to be
  // relied on afterwards.
  CloseOutputFile(file, run.body.BytesWritten);
  run.path = dir.File("out");
  run.file = ReadFile(run.path);
  run.last_error = server.LastError;
  run.recv_calls = server.RecvCalls();
  return run;
}

// Formats expected progress from counts: {1024, 2048} with 2048 announced gives two lines. It adds
// no blank line, so the callers append the "\n" that closes the transfer themselves.
std::string Lines(const std::vector<int64_t>& points, int64_t announced) {
  std::string lines;
  for (int64_t point : points) lines += Line(point, announced);
  return lines;
}

// Holds the state of one answer across the steps of a test: OpenFile prepares file_, Answer fills
// values_, body_ and outcome_, and Closed uses body_ to close the file. The order is OpenFile,
// Answer, Closed. Tests that loop over cases declare locals instead, because values_ or outcome_
// would carry one case's result into the next.
class ResponseTest : public ::testing::Test {
 protected:
  // Opens the output file; existing bytes make it a resumption.
  void OpenFile(const std::string& existing = "") {
    // The bytes have to be on disk before OpenOutputFile runs, since it is their presence that
    // turns the opening into a resumption. The ASSERT below leaves only this helper when it fails,
    // not the test that called it.
    if (!existing.empty()) WriteFile(path_, existing);
    file_.OutputName = path_.c_str();
    ASSERT_TRUE(OpenOutputFile(Estring(""), file_));
  }

  // What the run does with an answer: headers, the body when due, report.
  std::string Answer(ScriptedSocket& server, bool head_only = false) {
    RecordedConsole console;
    // The three steps share one socket. The headers must be read to their empty line before the
    // body can start at the right byte, and the report comes last because for an error answer it
    // reads the rest of the stream itself as the error text.
    ReadResponseHeaders(server, values_, &console);
    if (BodyIsDue(values_, head_only, file_)) {
      body_ = TakeBody(console, server, file_, values_, false, outcome_);
    }
    // The report's result is added to what the body left in outcome_. When the report finds
    // nothing and returns kComplete, a failure of the body stays: the test of a cut header block
    // below relies on that and still sees kConnectionClosed.
    outcome_.Fail(ReportResponse(console, server, file_, values_));
    // Unlike RunBody, this path takes its start time from the real clock, so progress lines may
    // carry a rate that differs from run to run. It is removed before the text is compared.
    return WithoutRates(console.Take());
  }

  // The file as left after closing.
  std::string Closed() {
    CloseOutputFile(file_, body_.BytesWritten);
    return ReadFile(path_);
  }

  TempDir dir_;
  // Initialized from dir_, so it must stay declared after it: members are initialized in the order
  // of their declaration.
  std::string path_ = dir_.File("out.bin");
  OutputFile file_;
  ResponseHead values_;
  BodyResult body_;
  RunOutcome outcome_;
};

// ---- header block -------------------------------------------------------

TEST_F(ResponseTest, StatusLineIsSplitIntoVersionCodeAndReason) {
  // The four bytes "HTTP" are dropped and the rest is split at its first space, then split again.
  // "HTTP/1.1 200" gives version "1.1" and the remainder "200", which has no space and so becomes
  // the reason with an empty code. "HTTP/2" has no space at all, so "/2" passes through both
  // splits into the reason. "HTTP 301 Moved" has its space right after the name, which leaves the
  // version empty.
  struct Case {
    const char* line;
    const char* version;
    const char* code;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK", "1.1", "200", "OK"},
      {"http/1.1 200 ok", "1.1", "200", "ok"},
      {"HTTP/1.1 200", "1.1", "", "200"},
      {"HTTP/1.0 404 Not Found", "1.0", "404", "Not Found"},
      {"HTTP 301 Moved", "", "301", "Moved"},
      {"HTTP/2", "", "", "/2"},
      {"Server: HTTP/1.1 500 x", "", "", ""},
  };
  for (const Case& c : cases) {
    ResponseHead values;
    ScriptedSocket server(std::string(c.line) + "\r\n\r\n");
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    // The first "\n" ends the echoed status line, the second is the empty line that
    // ReadResponseHeaders writes after the block. The server's own empty line is not echoed with a
    // ">".
    EXPECT_EQ(">" + std::string(c.line) + "\n\n", console.Take()) << c.line;
    EXPECT_STREQ(c.version, values.HttpVersion.Text()) << c.line;
    EXPECT_STREQ(c.code, values.StatusCode.Text()) << c.line;
    EXPECT_STREQ(c.reason, values.ReasonText.Text()) << c.line;
  }
}

TEST_F(ResponseTest, HeaderLinesSetSizeCodingAndRange) {
  struct Case {
    const char* line;
    int64_t announced;
    bool chunked;
    bool has_range;
    int64_t range_start;
  } cases[] = {
      {"Content-Length: 2048", 2048, false, false, 0},
      {"Content-Length:2048", 2048, false, false, 0},
      {"content-length: \t 77x", 77, false, false, 0},
      {"Content-Length: +12", 12, false, false, 0},
      {"Content-Length: -5", -5, false, false, 0},
      {"Content-Length: abc", 0, false, false, 0},
      {"Content-Length:", 0, false, false, 0},
      {"Content-Length: 5000000000", 5000000000LL, false, false, 0},
      {"Content-Length: 99999999999999999999999", INT64_MAX, false, false, 0},
      {"Content-Length: -99999999999999999999999", INT64_MIN, false, false, 0},
      {"Content-Lengths: 5", 0, false, false, 0},
      {"Transfer-Encoding: chunked", 0, true, false, 0},
      {"TRANSFER-ENCODING: Chunked", 0, true, false, 0},
      {"Transfer-Encoding:chunked", 0, true, false, 0},
      {"Transfer-Encoding: gzip, chunked", 0, true, false, 0},
      {"Transfer-Encoding: chunked ", 0, true, false, 0},
      {"Content-Range: bytes 100-199/200", 0, false, true, 100},
      {"content-range:bytes  100 - 199 / 200", 0, false, true, 100},
      {"Content-Range: BYTES 7-8/*", 0, false, true, 7},
      {"Content-Range: bytes 5000000000-5000000001/5000000002", 0, false, true, 5000000000LL},
      {"Content-Range: bytes */200", 0, false, true, -1},
      {"Content-Range: items 1-2/3", 0, false, true, -1},
      {"Content-Range: bytes 12", 0, false, true, -1},
  };
  for (const Case& c : cases) {
    ResponseHead values;
    ScriptedSocket server(std::string("HTTP/1.1 200 OK\r\n") + c.line + "\r\n\r\n");
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    EXPECT_EQ(">HTTP/1.1 200 OK\n>" + std::string(c.line) + "\n\n", console.Take()) << c.line;
    EXPECT_EQ(c.announced, values.AnnouncedSize) << c.line;
    EXPECT_EQ(c.chunked, values.Chunked) << c.line;
    EXPECT_EQ(c.has_range, values.HasContentRange) << c.line;
    EXPECT_EQ(c.range_start, values.ContentRangeStart) << c.line;
  }
}

// Values that tell versions apart, and may go into a later request line.
TEST_F(ResponseTest, HeaderLinesNameTheVersion) {
  struct Case {
    const char* line;
    const char* etag;
    const char* date;
    const char* type;
    int64_t total;
  } cases[] = {
      {"ETag: \"5f-abc\"", "\"5f-abc\"", "", "", -1},
      {"etag:\"x\"  ", "\"x\"", "", "", -1},
      {"ETAG: \t W/\"weak\"", "W/\"weak\"", "", "", -1},
      {"ETag: \"a\x01b\"", "", "", "", -1},
      {"ETag: \"a\rX-Injected: 1\"", "", "", "", -1},
      {"ETag: \"a\x7f\"", "", "", "", -1},
      {"ETags: \"x\"", "", "", "", -1},
      {"ETag \"x\"", "", "", "", -1},
      {"Last-Modified: Thu, 01 Jan 2026 10:00:00 GMT", "", "Thu, 01 Jan 2026 10:00:00 GMT", "", -1},
      {"last-modified:Thu, 01 Jan 2026 10:00:00 GMT ", "", "Thu, 01 Jan 2026 10:00:00 GMT", "", -1},
      {"Content-Type: multipart/byteranges; boundary=3d6b6a416f9b5", "", "",
       "multipart/byteranges; boundary=3d6b6a416f9b5", -1},
      {"CONTENT-TYPE:text/plain", "", "", "text/plain", -1},
      {"Content-Range: bytes 100-199/200", "", "", "", 200},
      {"content-range:bytes  100 - 199 / 200", "", "", "", 200},
      {"Content-Range: bytes 5000000000-5000000001/5000000002", "", "", "", 5000000002LL},
      {"Content-Range: BYTES 7-8/*", "", "", "", -1},
      {"Content-Range: bytes */200", "", "", "", 200},
      {"Content-Range: bytes 12", "", "", "", -1},
  };
  for (const Case& c : cases) {
    ResponseHead values;
    ScriptedSocket server(std::string("HTTP/1.1 206 Partial Content\r\n") + c.line + "\r\n\r\n");
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    EXPECT_STREQ(c.etag, values.ETag.Text()) << c.line;
    EXPECT_STREQ(c.date, values.LastModified.Text()) << c.line;
    EXPECT_STREQ(c.type, values.ContentType.Text()) << c.line;
    EXPECT_EQ(c.total, values.ContentRangeTotal) << c.line;
  }
}

// "bytes */TOTAL" is how a 416 names the length of what the server has.
TEST_F(ResponseTest, AContentRangeThatNamesOnlyATotalIsTold) {
  // The flag needs the unit, a star and a slash in that order, with white space allowed between
  // them. "bytes *200" fails because the byte after the star is '2', and "0-199/200" because the
  // first byte after the unit is no star.
  const struct {
    const char* line;
    bool only_total;
  } cases[] = {
      {"Content-Range: bytes */200", true},      {"content-range:BYTES * / 200", true},
      {"Content-Range: bytes 0-199/200", false}, {"Content-Range: bytes *200", false},
      {"Content-Range: items */200", false},     {"Content-Length: 200", false},
  };
  for (const auto& c : cases) {
    ResponseHead values;
    ScriptedSocket server(std::string("HTTP/1.1 416 Range Not Satisfiable\r\n") + c.line +
                          "\r\n\r\n");
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    EXPECT_EQ(c.only_total, values.ContentRangeUnsatisfied) << c.line;
  }
}

// Each Content-Length line overwrites both length fields, so the two always describe the same
// line: here 7, not 5 and not a sum. Transfer-Encoding behaves differently, its lines being joined
// into one list.
TEST_F(ResponseTest, LaterHeaderLinesReplaceEarlierOnes) {
  ScriptedSocket server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nbody");
  RecordedConsole console;
  ReadResponseHeaders(server, values_, &console);
  EXPECT_EQ(7, values_.AnnouncedSize);
  EXPECT_EQ(7, values_.DeclaredLength);
  // ReadChar takes the next unread byte of the socket. If the header reader consumed one byte too
  // many, this would be 'o', and a body would lose its beginning.
  EXPECT_EQ('b', server.ReadChar()) << "the body starts right after the empty line";
}

// A Content-Length frames the body only when it is digits alone.
TEST_F(ResponseTest, OnlyALengthOfDigitsFramesTheBody) {
  // "77x" shows the difference between the two length fields: it announces 77 bytes but declares
  // -1, because an 'x' stands where the end of the text has to be. "1 2" fails the same way at the
  // '2' after the skipped space.
  const struct {
    const char* value;
    int64_t declared;
  } cases[] = {
      {"2048", 2048}, {" \t2048 ", 2048}, {"0", 0}, {"-1", -1},   {"+5", -1},
      {"abc", -1},    {"77x", -1},        {"", -1}, {"5, 5", -1}, {"1 2", -1},
  };
  for (const auto& c : cases) {
    ResponseHead values;
    ScriptedSocket server(std::string("HTTP/1.1 200 OK\r\nContent-Length:") + c.value + "\r\n\r\n");
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    EXPECT_EQ(c.declared, values.DeclaredLength) << c.value;
    // A declared 0 is a valid number but does not frame a body either, so the frame is expected as
    // -1 for it just as for an unreadable value.
    EXPECT_EQ(c.declared > 0 ? c.declared : -1, FramedBodyLength(values)) << c.value;
  }
}

// Bytes are missing only below the last Content-Length; without one, or
// with a value that is no count, none are.
TEST_F(ResponseTest, BytesAreMissingOnlyBelowTheAnnouncedLength) {
  // The comparison uses the announced size of the last line. With 5 and then 10 announced, 7 bytes
  // written are too few; with the lines swapped they are more than the 5 that count. A size of 0
  // or below can never be fallen short of.
  const struct {
    const char* lines;
    int64_t written;
    bool fewer;
  } cases[] = {
      {"Content-Length: 10", 9, true},
      {"Content-Length: 10", 10, false},
      {"Content-Length: 10", 11, false},
      {"Content-Length: 10", 0, true},
      {"Content-Length: 5\r\nContent-Length: 10", 7, true},
      {"Content-Length: 10\r\nContent-Length: 5", 7, false},
      {"Content-Length: 0", 0, false},
      {"Content-Type: text/plain", 0, false},
      {"Content-Length: -5", 0, false},
      {"Content-Length: abc", 0, false},
  };
  for (const auto& c : cases) {
    ResponseHead values;
    ScriptedSocket server(std::string("HTTP/1.1 200 OK\r\n") + c.lines + "\r\n\r\n");
    // A null echo reads and parses the same way without writing anything, so no console is needed
    // here.
    ReadResponseHeaders(server, values, nullptr);
    EXPECT_EQ(c.fewer, FewerThanAnnounced(values, c.written)) << c.lines << ", " << c.written;
  }
}

// Every Transfer-Encoding line adds to one list of codings; only chunked,
// as the last, is undone.
TEST_F(ResponseTest, TransferCodingsAreAList) {
  // Empty elements, identity and parameters are removed first, so "chunked, identity" counts as
  // chunked alone. Then two questions are answered separately: Chunked looks only at the last
  // coding, the unsupported one is the first that is not chunked. "gzip, chunked" therefore gives
  // true together with "gzip". In "chunked, chunked" no other name is found, but two codings are
  // left, so "chunked" itself is reported.
  const struct {
    const char* lines;
    bool chunked;
    const char* unsupported;
  } cases[] = {
      {"Transfer-Encoding: chunked", true, ""},
      {"Transfer-Encoding:chunked", true, ""},
      {"Transfer-Encoding:\tchunked", true, ""},
      {"Transfer-Encoding:  chunked", true, ""},
      {"Transfer-Encoding: chunked ", true, ""},
      {"transfer-encoding: CHUNKED", true, ""},
      {"Transfer-Encoding: identity, chunked", true, ""},
      {"Transfer-Encoding: chunked, identity", true, ""},
      {"Transfer-Encoding: , chunked,", true, ""},
      {"Transfer-Encoding: identity", false, ""},
      {"Transfer-Encoding: gzip, chunked", true, "gzip"},
      {"Transfer-Encoding: GZip , Chunked", true, "gzip"},
      {"Transfer-Encoding: chunked, gzip", false, "gzip"},
      {"Transfer-Encoding: gzip", false, "gzip"},
      {"Transfer-Encoding: x-custom;q=1, chunked", true, "x-custom"},
      {"Transfer-Encoding: chunked, chunked", true, "chunked"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked", true, "gzip"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: deflate", false, "deflate"},
      {"Transfer-Encodings: gzip", false, ""},
      {"Content-Encoding: gzip", false, ""},
  };
  for (const auto& c : cases) {
    ResponseHead values;
    ScriptedSocket server(std::string("HTTP/1.1 200 OK\r\n") + c.lines + "\r\n\r\n");
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    // Both fields are worked out again from the joined list after each line. In the case of
    // "chunked" followed by a line "deflate", Chunked is true after the first line and has to be
    // false again after the second.
    EXPECT_EQ(c.chunked, values.Chunked) << c.lines;
    EXPECT_STREQ(c.unsupported, values.UnsupportedCoding.Text()) << c.lines;
    // HasUnsupportedCoding must agree with the name: true exactly when the name is not empty.
    EXPECT_EQ(c.unsupported[0] != '\0', HasUnsupportedCoding(values)) << c.lines;
  }
}

// The first line of a head is its status line, and only the first; an
// interim head is echoed and then replaced by the head that follows.
TEST_F(ResponseTest, OnlyTheFirstLineOfTheFinalHeadIsTheStatusLine) {
  // An interim head is recognized at its empty line, where the collected values are thrown away
  // and the next line counts as a first line again; that is how the Content-Length of 9 in the 100
  // answer gives way to 2. No empty line is echoed between the heads, because only the end of the
  // reading writes one. When the stream ends after an interim head, the values have already been
  // reset, so code and reason are empty.
  const struct {
    const char* name;
    const char* stream;
    const char* echo;
    const char* code;
    const char* reason;
    int64_t announced;
  } cases[] = {
      {"HTTP-named header", "HTTP/1.1 404 Not Found\r\nHTTP-Status: 200 OK\r\n\r\n",
       ">HTTP/1.1 404 Not Found\n>HTTP-Status: 200 OK\n\n", "404", "Not Found", 0},
      {"HTTPS header", "HTTP/1.1 404 Not Found\r\nHTTPS: 200 OK\r\nHTTP2-Settings: x\r\n\r\n",
       ">HTTP/1.1 404 Not Found\n>HTTPS: 200 OK\n>HTTP2-Settings: x\n\n", "404", "Not Found", 0},
      {"status line after a header", "Server: x\r\nHTTP/1.1 200 OK\r\n\r\n",
       ">Server: x\n>HTTP/1.1 200 OK\n\n", "", "", 0},
      {"100 Continue",
       "HTTP/1.1 100 Continue\r\nX-A: 1\r\nContent-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\n"
       "Content-Length: 2\r\n\r\n",
       ">HTTP/1.1 100 Continue\n>X-A: 1\n>Content-Length: 9\n>HTTP/1.1 200 OK\n>Content-Length: "
       "2\n\n",
       "200", "OK", 2},
      {"two interim heads",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 206 Partial\r\n\r\n",
       ">HTTP/1.1 100 Continue\n>HTTP/1.1 103 Early Hints\n>Link: </a>\n>HTTP/1.1 206 Partial\n\n",
       "206", "Partial", 0},
      {"101 is final", "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       ">HTTP/1.1 101 Switching Protocols\n\n", "101", "Switching Protocols", 0},
      {"1xx that is no code", "HTTP/1.1 1x0 Odd\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       ">HTTP/1.1 1x0 Odd\n\n", "1x0", "Odd", 0},
      {"interim head, then the end", "HTTP/1.1 100 Continue\r\n\r\n", ">HTTP/1.1 100 Continue\n\n",
       "", "", 0},
  };
  for (const auto& c : cases) {
    ResponseHead values;
    ScriptedSocket server(c.stream);
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    EXPECT_EQ(c.echo, console.Take()) << c.name;
    EXPECT_STREQ(c.code, values.StatusCode.Text()) << c.name;
    EXPECT_STREQ(c.reason, values.ReasonText.Text()) << c.name;
    EXPECT_EQ(c.announced, values.AnnouncedSize) << c.name;
  }
}

// The nine bytes "Location:" are compared at the start of the line, so a space before the colon or
// a longer name does not match. Only the ends are trimmed: "/a b" keeps its inner space. A later
// line replaces an earlier one.
TEST_F(ResponseTest, LocationIsFoundByNameInAnyCaseAndTrimmed) {
  struct Case {
    const char* lines;
    const char* location;
  } cases[] = {
      {"Location: /x\r\n", "/x"},
      {"location:http://h/y?q\r\n", "http://h/y?q"},
      {"LOCATION: \t ../z \t\r\n", "../z"},
      {"Location: /a b\r\n", "/a b"},
      {"Location:\r\n", ""},
      {"Locations: /x\r\n", ""},
      {"Content-Location: /x\r\n", ""},
      {"Location : /x\r\n", ""},
      {"Location: /first\r\nLocation: /second\r\n", "/second"},
  };
  for (const Case& c : cases) {
    ResponseHead values;
    // The lines of this table carry their own line ends, because one case has two of them; the
    // "\r\n" added here is the empty line that ends the block.
    ScriptedSocket server(std::string("HTTP/1.1 302 Found\r\n") + c.lines + "\r\n");
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    EXPECT_STREQ(c.location, values.Location.Text()) << c.lines;
  }
}

// An unfinished line is still returned with a length above 0, so "Content-Le" is echoed like a
// whole one and only the next read finds the end. The status line read before stays valid, and the
// socket keeps the reason of the end for the caller.
TEST_F(ResponseTest, HeaderBlockEndsWhereTheStreamEnds) {
  for (int end : {kPeerClosed, kTimedOut}) {
    ResponseHead values;
    ScriptedSocket server("HTTP/1.1 200 OK\r\nContent-Le", {3}, end);
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    EXPECT_EQ(">HTTP/1.1 200 OK\n>Content-Le\n\n", console.Take()) << end;
    EXPECT_EQ(end, server.LastError) << end;
    EXPECT_STREQ("200", values.StatusCode.Text()) << end;
  }
}

// The time can only be bounded from both sides, since the clock runs during the test. The stream
// is a single empty line: it ends the reading at once, and as no status line came before it, it is
// not taken for the end of an interim head.
TEST_F(ResponseTest, StartTimeIsTakenBeforeTheFirstLine) {
  ScriptedSocket server("\r\n");
  std::time_t before = CurrentSeconds();
  RecordedConsole console;
  ReadResponseHeaders(server, values_, &console);
  EXPECT_GE(values_.StartTime, before);
  EXPECT_LE(values_.StartTime, CurrentSeconds());
}

// ---- body ---------------------------------------------------------------

TEST(TransferBody, ChunkedBodyLosesItsFraming) {
  // Besides regular streams this covers the ends that are easy to get wrong: an empty size line
  // ends the body as "0" does, so "xyz" never reaches the file, and an extension after ';' is not
  // part of the size. With no announced size and quiet set, the closing "\n" is the only output.
  struct Case {
    const char* name;
    std::string stream;
    std::string body;
  } cases[] = {
      {"sizes 1a and 0", "1a\r\n" + PatternBytes(26) + "\r\n0\r\n\r\n", PatternBytes(26)},
      {"extension", "1a;x=y\r\n" + PatternBytes(26) + "\r\n0;last\r\n\r\n", PatternBytes(26)},
      {"upper case", "1A\r\n" + PatternBytes(26) + "\r\n0\r\n\r\n", PatternBytes(26)},
      {"bare line feeds", "3\nabc\n2\nde\n0\n\n", "abcde"},
      {"empty size line ends", "3\r\nabc\r\n\r\nxyz", "abc"},
      {"trailer lines stay unread", "2\r\nhi\r\n0\r\nX-Sum: 1\r\n\r\n", "hi"},
      {"framing right after a block",
       Chunked({PatternBytes(700), PatternBytes(324, 1), PatternBytes(1, 2)}),
       PatternBytes(700) + PatternBytes(324, 1) + PatternBytes(1, 2)},
  };
  for (const Case& c : cases) {
    // Three scripts of receive sizes for the same stream: none given, a size of 1, and a mix.
    // Small receives split size lines and line ends, which a block copy has to put together again.
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{}, {1}, {7, 1, 300}}) {
      BodySetup setup;
      setup.chunked = true;
      setup.quiet = true;
      setup.pieces = pieces;
      // The script ends in a time-out on purpose: a copy that asked for more than the stream holds
      // would leave kTimedOut in the socket, and the check for 0 below would notice.
      setup.end = kTimedOut;
      BodyRun run = RunBody(c.stream, setup);
      std::string tag = c.name + (" / pieces " + std::to_string(pieces.size()));
      EXPECT_EQ("\n", run.output) << tag;
      EXPECT_EQ(c.body, run.file) << tag;
      EXPECT_EQ(static_cast<int64_t>(c.body.size()), run.body.BytesWritten) << tag;
      EXPECT_EQ(0, run.last_error) << tag << ": the byte after the last chunk was there";
      EXPECT_EQ(Outcome::kComplete, run.outcome.Value()) << tag;
    }
  }
}

// Counts run over the file's bytes, not over chunks. With chunks of 1000 and 1048 the first line
// is due 24 bytes into the second chunk. At 2048 the count is both a multiple of 1024 and the
// announced size, and still only one line is written.
TEST(TransferBody, ChunkBoundaryAtAndAcrossAProgressPoint) {
  struct Case {
    std::vector<std::string> chunks;
    int64_t announced;
    std::vector<int64_t> points;
  } cases[] = {
      {{PatternBytes(1000), PatternBytes(1048, 1)}, 2048, {1024, 2048}},
      {{PatternBytes(1024), PatternBytes(10, 1)}, 0, {1024}},
      {{PatternBytes(1023), PatternBytes(1, 1), PatternBytes(1, 2)}, 1025, {1024, 1025}},
      {{PatternBytes(3000)}, 0, {1024, 2048}},
  };
  for (const Case& c : cases) {
    std::string body;
    for (const std::string& chunk : c.chunks) body += chunk;
    BodySetup setup;
    setup.chunked = true;
    setup.announced = c.announced;
    BodyRun run = RunBody(Chunked(c.chunks), setup);
    EXPECT_EQ(Lines(c.points, c.announced) + "\n", run.output) << body.size();
    EXPECT_EQ(body, run.file) << body.size();
  }
}

// The size "10" is hexadecimal, so 16 bytes are due and 5 arrive. A chunk whose data is whole is
// not enough either: without the line end after it, or without a next size line, the body counts
// as cut. In the last case the announced size is missed as well, yet the message appears once.
TEST(TransferBody, ChunkedBodyCutShortIsIncomplete) {
  struct Case {
    const char* name;
    std::string stream;
    int end;
    int64_t announced;
    std::string body;
    bool message;
  } cases[] = {
      {"inside data, closed", "10\r\nabcde", kPeerClosed, 0, "abcde", true},
      {"inside data, timed out", "10\r\nabcde", kTimedOut, 0, "abcde", false},
      {"no size line after data", "5\r\nabcde\r\n", kPeerClosed, 0, "abcde", true},
      {"no line end after data", "5\r\nabcde", kPeerClosed, 0, "abcde", true},
      {"no first size line", "", kPeerClosed, 0, "", true},
      {"no size line, timed out", "5\r\nabcde\r\n", kTimedOut, 0, "abcde", false},
      {"short of the announced size too", "10\r\nabcde", kPeerClosed, 16, "abcde", true},
  };
  for (const Case& c : cases) {
    BodySetup setup;
    setup.chunked = true;
    setup.quiet = true;
    setup.announced = c.announced;
    setup.pieces = {2};
    setup.end = c.end;
    BodyRun run = RunBody(c.stream, setup);
    EXPECT_EQ(std::string("\n") + (c.message ? kClosedEarly : ""), run.output) << c.name;
    // A time-out is the socket's failure, its line left to the run's end.
    EXPECT_EQ(c.message ? Outcome::kConnectionClosed : Outcome::kSocketFailed, run.outcome.Value())
        << c.name;
    EXPECT_EQ(c.end, run.last_error) << c.name;
    // The bytes received before the cut are kept, whatever ended the stream.
    EXPECT_EQ(c.body, run.file) << c.name;
  }
}

// After "0" and its line end a byte-wise copy reads one more byte: when it
// is there the body ends at once, a closed connection ends it too, and a
// server that goes silent ends it on the time-out.
TEST(TransferBody, WhatFollowsTheLastChunk) {
  // The number of receives shows how far the copy reads. With "0\r\n\r\n" the further byte is
  // already buffered, so the first receive is enough. After "0\r\n" one more is tried and fails,
  // which makes two. After a bare "0" two fail: one in search of the line end and one for the byte
  // behind it. The body is complete in each case, because the size 0 was seen.
  struct Case {
    const char* tail;
    int end;
    int last_error;
    int receives;  // of the script, the failed one included
  } cases[] = {
      {"0\r\n\r\n", kTimedOut, 0, 1},     {"0\r\n\r\nHTTP/1.1 200 OK\r\n", kTimedOut, 0, 1},
      {"0\r\n", kTimedOut, kTimedOut, 2}, {"0\r\n", kPeerClosed, kPeerClosed, 2},
      {"0", kTimedOut, kTimedOut, 3},
  };
  for (const Case& c : cases) {
    BodySetup setup;
    setup.chunked = true;
    setup.end = c.end;
    BodyRun run = RunBody(std::string("3\r\nabc\r\n") + c.tail, setup);
    std::string tag = std::string(c.tail) + " / " + std::to_string(c.end);
    EXPECT_EQ("\n", run.output) << tag;
    EXPECT_EQ(c.last_error, run.last_error) << tag;
    EXPECT_EQ(c.receives, run.recv_calls) << tag;
    EXPECT_EQ(Outcome::kComplete, run.outcome.Value()) << tag;
    EXPECT_EQ("abc", run.file) << tag;
  }
}

// Without chunks or a framing length only the end of the stream ends the body, so the socket's
// error is the script's end in each case. Whether that is a failure depends on the count alone:
// 1500 bytes without an announced size are complete even after a time-out, while 1000 of 2048 are
// not.
TEST(TransferBody, PlainBodyIsReadUntilTheStreamEnds) {
  struct Case {
    const char* name;
    size_t size;
    int64_t announced;
    int end;
    std::string tail;
    Outcome outcome;
  } cases[] = {
      {"exact, closed", 2048, 2048, kPeerClosed, "", Outcome::kComplete},
      {"short, closed", 1000, 2048, kPeerClosed, kClosedEarly, Outcome::kConnectionClosed},
      {"short, timed out", 1000, 2048, kTimedOut, "", Outcome::kSocketFailed},
      {"longer than announced", 3000, 1000, kPeerClosed, "", Outcome::kComplete},
      {"unannounced", 1500, 0, kPeerClosed, "", Outcome::kComplete},
      // Nothing is missing: the run's end reads the socket's time-out.
      {"unannounced, timed out", 1500, 0, kTimedOut, "", Outcome::kComplete},
      {"empty, announced", 0, 10, kPeerClosed, kClosedEarly, Outcome::kConnectionClosed},
  };
  for (const Case& c : cases) {
    BodySetup setup;
    setup.quiet = true;
    setup.announced = c.announced;
    setup.pieces = {100, 333};
    setup.end = c.end;
    BodyRun run = RunBody(PatternBytes(c.size), setup);
    std::string progress;
    // Quiet leaves only the line at the announced size, which appears as soon as the count reaches
    // it. A body of 3000 with 1000 announced therefore shows the line for 1000 and none for its
    // end.
    if (c.announced > 0 && static_cast<int64_t>(c.size) >= c.announced) {
      progress = Line(c.announced, c.announced);
    }
    EXPECT_EQ(progress + "\n" + c.tail, run.output) << c.name;
    EXPECT_EQ(c.end, run.last_error) << c.name;
    EXPECT_EQ(c.outcome, run.outcome.Value()) << c.name;
    EXPECT_EQ(PatternBytes(c.size), run.file) << c.name;
    EXPECT_EQ(static_cast<int64_t>(c.size), run.body.BytesWritten) << c.name;
  }
}

// A line is due at multiples of 1024 unless quiet is set, and at the announced size in either
// mode. The end of the body is no point of its own: 3000 unannounced bytes stop at 2048. An
// announced size of -5 is never reached by a count.
TEST(TransferBody, ProgressLinesEveryKibibyteAndAtTheAnnouncedSize) {
  struct Case {
    bool quiet;
    size_t size;
    int64_t announced;
    std::vector<int64_t> points;
  } cases[] = {
      {false, 2500, 2500, {1024, 2048, 2500}},
      {true, 2500, 2500, {2500}},
      {false, 2048, 2048, {1024, 2048}},
      {false, 3000, 0, {1024, 2048}},
      {true, 3000, 0, {}},
      {false, 3000, 1500, {1024, 1500, 2048}},
      {false, 1023, 0, {}},
      {false, 500, -5, {}},
  };
  for (const Case& c : cases) {
    BodySetup setup;
    setup.quiet = c.quiet;
    setup.announced = c.announced;
    BodyRun run = RunBody(PatternBytes(c.size), setup);
    EXPECT_EQ(Lines(c.points, c.announced) + "\n", run.output)
        << "quiet " << c.quiet << ", " << c.size << " of " << c.announced;
  }
}

// The limit of 3072 is three times 1024 but no multiple of the receive size 900, so it falls
// inside a received block. The part that still fitted must be counted and shown: BytesWritten is
// 3072 and its progress line appears before the error.
TEST(TransferBody, RefusedWriteStopsTheTransfer) {
  std::string body = PatternBytes(5000);
  for (bool chunked : {false, true}) {
    BodySetup setup;
    setup.chunked = chunked;
    setup.announced = 5000;
    setup.pieces = {900};
    BodyRun run;
    {
      // The inner block confines the limit to the transfer, so that it is gone again when the
      // checks run. RunBody has read the file back by then, and its result has to be declared
      // outside the block to outlive it.
      FileSizeLimit limit(3072);
      ASSERT_TRUE(limit.Ok());
      run = RunBody(chunked ? Chunked({body.substr(0, 2000), body.substr(2000)}) : body, setup);
    }
    EXPECT_EQ(Lines({1024, 2048, 3072}, 5000) + "\nError: unable to write file " + run.path + "\n",
              run.output)
        << chunked;
    EXPECT_EQ(Outcome::kWriteFailed, run.outcome.Value()) << chunked;
    EXPECT_EQ(3072, run.body.BytesWritten) << chunked;
    EXPECT_EQ(0, run.last_error) << chunked << ": nothing is read after the refusal";
    EXPECT_EQ(body.substr(0, 3072), run.file) << chunked;
  }
}

TEST(TransferBody, StopTokenEndsTheTransferAsAnInterruption) {
  BodySetup setup;
  setup.announced = 100;
  // The token asks for a stop from the start, so it must be looked at before the first receive;
  // the zero calls below prove that. Although 100 bytes are missing, the outcome is the
  // interruption and not a closed connection.
  BodyRun run = RunBody(PatternBytes(100), setup, StopToken([] { return true; }));
  EXPECT_EQ("\nError: transfer interrupted\n", run.output);
  EXPECT_EQ(Outcome::kInterrupted, run.outcome.Value());
  EXPECT_EQ(0, run.recv_calls);
  EXPECT_EQ(0, run.body.BytesWritten);
}

TEST_F(ResponseTest, BodyAfterHeadersStartsWithTheBufferedBytes) {
  OpenFile();
  std::string body = PatternBytes(5000);
  // The header block is 41 bytes long, so a first receive of 1500 also brings 1459 bytes of the
  // body. They sit in the socket's buffer when the transfer starts and have to be written before
  // anything new is received.
  ScriptedSocket server("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + body, {1500});
  EXPECT_EQ(">HTTP/1.1 200 OK\n>Content-Length: 5000\n\n" +
                Lines({1024, 2048, 3072, 4096, 5000}, 5000) + "\n",
            Answer(server));
  EXPECT_EQ(5000, body_.BytesWritten);
  EXPECT_EQ(body, Closed());
}

// ---- the block copy against a byte-wise reference ----------------------

// The counts at which a copy of size bytes, one byte at a time, shows a
// progress line.
std::vector<int64_t> ProgressPoints(int64_t size, bool quiet, int64_t announced) {
  // Counting single bytes keeps this reference independent of how the transfer finds its points. A
  // count that meets both conditions is added once, and an announced 0 adds nothing because the
  // count starts at 1.
  std::vector<int64_t> points;
  for (int64_t written = 1; written <= size; ++written) {
    if ((!quiet && written % 1024 == 0) || written == announced) points.push_back(written);
  }
  return points;
}

// A random chunked stream: sizes in upper or lower case, sometimes with an
// extension, ending with the last chunk or an empty size line, sometimes cut.
std::string RandomChunkedStream(std::mt19937& random) {
  std::string stream;
  int chunks = static_cast<int>(random() % 6);
  for (int i = 0; i < chunks; ++i) {
    // The size is at least 1, since a 0 would be the last chunk and end the stream early. One in
    // four is drawn from up to 4000, so that some chunks span several progress points, the others
    // from up to 1100, around the first one.
    size_t size = 1 + random() % (random() % 4 == 0 ? 4000 : 1100);
    std::string hex = Hex(size);
    if (random() % 2 != 0) {
      for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    stream += hex + (random() % 4 == 0 ? ";ext=1" : "") + "\r\n" +
              PatternBytes(size, static_cast<unsigned>(i)) + "\r\n";
  }
  stream += random() % 3 == 0 ? "\r\n" : "0\r\n\r\n";
  // The new length may be anything from 0 to the full size, so a cut can fall into a size line,
  // into data or into a line end, and it can also remove nothing.
  if (random() % 3 == 0) stream.resize(random() % (stream.size() + 1));
  return stream;
}

TEST(BlockCopy, MatchesAByteWiseReference) {
  // The fixed seed gives the same sequence of random numbers on each run, and the trace names the
  // round, so that a failure can be found again.
  const unsigned seed = 20240611;
  std::mt19937 random(seed);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    BodySetup setup;
    setup.chunked = random() % 2 == 0;
    setup.quiet = random() % 4 == 0;
    std::string stream =
        setup.chunked ? RandomChunkedStream(random) : PatternBytes(random() % 9000);
    for (int i = 0, n = 1 + static_cast<int>(random() % 5); i < n; ++i) {
      // Half of the receive sizes are at most 40 bytes, which often tears size lines apart; the
      // others reach 3000 and can bring several chunks at once.
      setup.pieces.push_back(1 + random() % (random() % 2 == 0 ? 40 : 3000));
    }
    setup.end = random() % 2 == 0 ? kPeerClosed : kTimedOut;
    ReferenceStream reference_stream(stream);
    ReferenceBody reference = ReadReferenceBody(reference_stream, setup.chunked);
    int64_t size = static_cast<int64_t>(reference.bytes.size());
    // For a body of 3000 bytes these are 0, 3000, 1501 and 3100: none announced, met exactly,
    // passed halfway, and never reached, which makes the body incomplete.
    int64_t announced_choices[] = {0, size, size / 2 + 1, size + 100};
    setup.announced = announced_choices[random() % 4];

    BodyRun run = RunBody(stream, setup);

    // If the reference had to read beyond the stream, the socket must have met the script's end
    // too. Otherwise it stopped earlier and must show no error.
    int expected_error = reference_stream.Ended() ? setup.end : 0;
    bool missing = reference.incomplete || size < setup.announced;
    std::string expected =
        Lines(ProgressPoints(size, setup.quiet, setup.announced), setup.announced) + "\n";
    // The message also belongs to the case without a socket error: a chunked body that ended
    // properly at its last chunk but is 100 bytes short of the announced size.
    if (missing && expected_error != kTimedOut) expected += kClosedEarly;
    // ASSERT ends the test at the first round that differs, so that one cause does not fill the
    // log with up to 400 reports.
    ASSERT_EQ(expected, run.output);
    ASSERT_EQ(reference.bytes, run.file);
    ASSERT_EQ(size, run.body.BytesWritten);
    const Outcome cut =
        expected_error == kTimedOut ? Outcome::kSocketFailed : Outcome::kConnectionClosed;
    ASSERT_EQ(missing ? cut : Outcome::kComplete, run.outcome.Value());
    ASSERT_EQ(expected_error, run.last_error);
  }
}

// ---- answers as a whole -------------------------------------------------

TEST_F(ResponseTest, AnswersAndWhatTheyLeaveInTheFile) {
  // The cases fall into groups: fresh answers, resumptions that fit, resumptions that are refused,
  // and errors. A range sets the body's length as a Content-Length does: "bytes 3-5/6" takes 3
  // bytes of "defXYZ" and "bytes 3-4/6" takes 2. It is refused when it starts elsewhere than at
  // byte 3, where "abc" ends, when its last byte lies before the first or beyond the total, or
  // when a Content-Length of 2 contradicts its 3 bytes.
  struct Case {
    const char* name;
    std::string existing;  // non-empty: a resumption
    std::string answer;
    bool head_only;
    // "HTTP/1.1 200" has an empty code, which does not start with '2', so the answer is reported
    // as an error and the two spaces in "HTTP Error:  200" enclose that empty code. An empty
    // answer also has an empty version, which reads as 0 and so falls below 1.1.
    std::string output;  // after the echoed header block
    std::string file;
    // When several lines are reported, the first failure gives the outcome: a 404 to a resumption
    // also says that it could not resume, but stays kHttpError.
    Outcome outcome;
  } cases[] = {
      {"fresh 200", "", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false,
       Line(5, 5) + "\n", "hello", Outcome::kComplete},
      {"fresh 206", "", "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nhello", false, "",
       "", Outcome::kComplete},
      {"HEAD", "", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, "", "",
       Outcome::kComplete},
      {"resumed 206, matching range", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/6\r\n\r\ndef", false, "\n",
       "abcdef", Outcome::kComplete},
      {"resumed 206, no range", "abc", "HTTP/1.1 206 Partial Content\r\n\r\ndef", false, "\n",
       "abcdef", Outcome::kComplete},
      {"resumed 206, other range", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-5/6\r\n\r\nabcdef", false,
       "Could not resume transfer\n", "abc", Outcome::kResumeRefused},
      {"resumed 206, unreadable range", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes */6\r\n\r\ndef", false,
       "Could not resume transfer\n", "abc", Outcome::kResumeRefused},
      {"resumed 200", "abc", "HTTP/1.1 200 OK\r\n\r\nabcdef", false,
       "Could not resume transfer\nThe server answered 200 to a range request\n", "abc",
       Outcome::kResumeRefused},
      {"resumed HTTP/1.0 206", "abc", "HTTP/1.0 206 Partial Content\r\n\r\ndef", false,
       "\nServer does not support HTTP 1.1\n", "abcdef", Outcome::kComplete},
      {"resumed HTTP/2 206", "abc", "HTTP/2 206 Partial Content\r\n\r\ndef", false, "\n", "abcdef",
       Outcome::kComplete},
      {"404", "", "HTTP/1.1 404 Not Found\r\n\r\nline one\r\nline two\n\r\nafter\r\n", false,
       "HTTP Error: 404 Not Found\nline one\nline two\n", "", Outcome::kHttpError},
      {"100 Continue", "",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
       Line(2, 2) + "\n", "ok", Outcome::kComplete},
      {"404 with an HTTP-named header", "",
       "HTTP/1.1 404 Not Found\r\nHTTP-Status: 200 OK\r\n\r\npage\r\n", false,
       "HTTP Error: 404 Not Found\npage\n", "", Outcome::kHttpError},
      {"resumed 404 with an HTTP-named header", "abc",
       "HTTP/1.1 404 Not Found\r\nHTTPX: 206 Partial\r\n\r\npage\r\n", false,
       "HTTP Error: 404 Not Found\npage\nCould not resume transfer\n", "abc", Outcome::kHttpError},
      {"fresh 200, bytes after its length", "",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello\r\nHTTP/1.1 200 OK\r\n", false,
       Line(5, 5) + "\n", "hello", Outcome::kComplete},
      {"resumed 206, no length, bytes after its range", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/6\r\n\r\ndefXYZ", false, "\n",
       "abcdef", Outcome::kComplete},
      {"resumed 206, part of the rest", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-4/6\r\n\r\ndefXYZ", false, "\n",
       "abcde", Outcome::kComplete},
      {"resumed 206, last before first", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-1/6\r\n\r\ndef", false,
       "Could not resume transfer\n", "abc", Outcome::kResumeRefused},
      {"resumed 206, last past the total", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-20/6\r\n\r\ndef", false,
       "Could not resume transfer\n", "abc", Outcome::kResumeRefused},
      {"resumed 206, last not digits", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-zz/6\r\n\r\ndef", false,
       "Could not resume transfer\n", "abc", Outcome::kResumeRefused},
      {"resumed 206, length not the range's", "abc",
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/6\r\nContent-Length: 2\r\n\r\n"
       "de",
       false, "Could not resume transfer\n", "abc", Outcome::kResumeRefused},
      {"code without reason", "", "HTTP/1.1 200\r\n\r\nbody", false, "HTTP Error:  200\nbody\n", "",
       Outcome::kHttpError},
      {"no answer, resumed", "abc", "", false,
       "HTTP Error:  \nServer does not support HTTP 1.1\nCould not resume transfer\n", "abc",
       Outcome::kHttpError},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.File("out");
    if (!c.existing.empty()) WriteFile(path, c.existing);
    OutputFile file;
    file.OutputName = path.c_str();
    ASSERT_TRUE(OpenOutputFile(Estring(""), file));
    // The script's receive size of 4 bytes places the borders between receives inside the header
    // lines and the body.
    ScriptedSocket server(c.answer, {4}, kPeerClosed);
    ResponseHead values;
    BodyResult body;
    RunOutcome outcome;
    RecordedConsole console;
    ReadResponseHeaders(server, values, &console);
    // Taking the echo here empties the console, so the expected output of a case starts with what
    // the body or the report writes.
    std::string headers = console.Take();
    if (BodyIsDue(values, c.head_only, file)) {
      body = TakeBody(console, server, file, values, false, outcome);
    }
    outcome.Fail(ReportResponse(console, server, file, values));
    EXPECT_EQ(c.output, WithoutRates(console.Take())) << c.name;
    EXPECT_EQ(c.outcome, outcome.Value()) << c.name;
    CloseOutputFile(file, body.BytesWritten);
    EXPECT_EQ(c.file, ReadFile(path)) << c.name;
    // BytesWritten counts what this answer added, not the file's size: "abc" grown to "abcdef"
    // gives 3. A refused answer takes no body, so it gives 0 and leaves the old bytes as they
    // were.
    EXPECT_EQ(static_cast<int64_t>(c.file.size() - c.existing.size()), body.BytesWritten) << c.name;
  }
}

// The stream ended inside the header block: its last value may be cut, and
// no body follows anyway, so the run reports the cut, not another version.
TEST_F(ResponseTest, ACutHeaderBlockIsNoEvidenceOfAnotherVersion) {
  // The recorded tag is "v1" and the cut line holds only its first two characters. Compared as
  // they stand they differ, which would wrongly report a changed file on the server.
  OpenFile("abc");
  file_.Origin.ETag = "\"v1\"";
  file_.Origin.Length = 6;
  ScriptedSocket server("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-5/6\r\nETag: \"v");
  // The three line ends at the close of the echo are the end of the cut ETag line, the empty line
  // after the headers, and the closing line of a body that received no bytes.
  EXPECT_EQ(">HTTP/1.1 206 Partial Content\n>Content-Range: bytes 3-5/6\n>ETag: \"v\n\n\n" +
                std::string(kClosedEarly),
            Answer(server));
  EXPECT_EQ(Outcome::kConnectionClosed, outcome_.Value());
  EXPECT_EQ("abc", Closed());
}

// "nope" has no line end, yet it is written as a line of its own: the error text is read line by
// line until the stream ends, and a last unfinished line counts.
TEST_F(ResponseTest, HeaderEchoOfAnErrorAnswer) {
  OpenFile();
  ScriptedSocket server("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\nnope");
  EXPECT_EQ(
      ">HTTP/1.1 404 Not Found\n>Content-Type: text/plain\n\nHTTP Error: 404 Not Found\nnope\n",
      Answer(server));
}

// ---- over a real connection ------------------------------------------

// Connects to a loopback server that answers with `answer` and then keeps
// the connection open, and takes headers and body with a 1-second Timeout.
AnswerRun RunOverLoopback(const std::string& answer) {
  // HoldOpen keeps the server from closing, so a client that reads beyond the end of the body
  // meets no end of stream but has to wait for its one-second time-out. That makes reading too far
  // visible in last_error.
  ScriptedServer server(Script().Send(answer).HoldOpen());
  TempDir dir;
  NetTcpSocket client(NetTcpSocket::kCreateSocket);
  client.Timeout = 1;
  if (client.Connect("127.0.0.1", server.Port()) != 0 ||
      client.SendString("GET / HTTP/1.1\r\n\r\n") != 0) {
    ADD_FAILURE() << "no connection to the loopback server: " << client.LastError;
    // The failure is already recorded; the empty result only lets the calling test go on to its
    // own checks.
    return AnswerRun();
  }
  AnswerSetup setup;
  setup.quiet = true;
  setup.keep_head_echo = true;
  return TakeAnswer(client, dir.File("out"), setup);
}

TEST(LoopbackBody, ChunkedBodyEndsAtItsLastChunkWhileTheConnectionStaysOpen) {
  // 3 MiB, sent as chunks of 1000, 2097152 and 1047576 bytes. The sizes are far beyond one
  // receive, and the first one shifts the others away from round offsets.
  std::string body = PatternBytes(3 << 20);
  AnswerRun run = RunOverLoopback(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
      Chunked({body.substr(0, 1000), body.substr(1000, 2 << 20), body.substr(1000 + (2 << 20))}));
  EXPECT_EQ(">HTTP/1.1 200 OK\n>Transfer-Encoding: chunked\n\n\n", run.output);
  EXPECT_EQ(0, run.last_error);
  EXPECT_EQ(Outcome::kComplete, run.outcome);
  EXPECT_EQ(static_cast<int64_t>(body.size()), run.body.BytesWritten);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing two strings of 3 MiB; the
  // size is reported instead.
  EXPECT_TRUE(body == run.file) << "file of " << run.file.size() << " bytes";
}

// The byte that the copy wants after "0\r\n" never comes, so the run lasts until the time-out. The
// body is complete all the same, and only the socket's error shows the wait.
TEST(LoopbackBody, LastChunkWithoutItsLineEndWaitsForTheTimeOut) {
  AnswerRun run =
      RunOverLoopback("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n");
  EXPECT_EQ(">HTTP/1.1 200 OK\n>Transfer-Encoding: chunked\n\n\n", run.output);
  EXPECT_EQ(kTimedOut, run.last_error);
  EXPECT_EQ(Outcome::kComplete, run.outcome);
  EXPECT_EQ("abc", run.file);
}

// The length ends the body: neither a server that holds the connection
// open nor bytes it sends after the body reach the file or hold the run.
TEST(LoopbackBody, PlainBodyEndsAtItsLengthOnAnOpenConnection) {
  std::string body = PatternBytes(3 << 20);
  // Nothing, a line end and 100000 further bytes after the body. The last one is enough to share a
  // receive with the end of the body, so the copy has to cut a block at the length and not merely
  // stop receiving.
  for (const std::string& after : {std::string(), std::string("\r\n"), PatternBytes(100000)}) {
    AnswerRun run =
        RunOverLoopback("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body + after);
    EXPECT_EQ(">HTTP/1.1 200 OK\n>Content-Length: 3145728\n\n" + Line(3145728, 3145728) + "\n",
              run.output)
        << after.size();
    EXPECT_EQ(0, run.last_error) << after.size();
    EXPECT_EQ(Outcome::kComplete, run.outcome) << after.size();
    EXPECT_EQ(static_cast<int64_t>(body.size()), run.body.BytesWritten) << after.size();
    EXPECT_TRUE(body == run.file) << "file of " << run.file.size() << " bytes";
  }
}

// Without a length of digits the stream's end ends the body, as it always
// did: here the time-out.
TEST(LoopbackBody, PlainBodyWithoutALengthOfDigitsEndsOnTheTimeOut) {
  // No length line, 0, a negative number and a word: none of them frames the body. So even
  // "Content-Length: 0" lets "hello" into the file and waits for the time-out.
  for (const char* length :
       {"", "Content-Length: 0\r\n", "Content-Length: -1\r\n", "Content-Length: abc\r\n"}) {
    AnswerRun run = RunOverLoopback(std::string("HTTP/1.1 200 OK\r\n") + length + "\r\nhello");
    EXPECT_EQ(kTimedOut, run.last_error) << length;
    EXPECT_EQ("hello", run.file) << length;
  }
}

// ---- chunk sizes ---------------------------------------------------------

TEST(TransferBody, ChunkSizesAre64BitAndAnUnholdableOneBreaksTheBody) {
  // The sizes are chosen at the borders of integer types. 100000005 is 4 GiB and 5: kept in 32
  // bits it would be 5, and "hello" would pass as a whole chunk. 80000000 would turn negative as a
  // signed 32-bit number. 7fffffffffffffff is the largest signed 64-bit value and is accepted, so
  // "abc" is written; 8000000000000000 is one more and ends the body, so "more" stays out while
  // "ok" is kept.
  struct Case {
    const char* name;
    std::string stream;
    std::string file;
    Outcome outcome;
  } cases[] = {
      {"4 GiB and 5, cut", "100000005\r\nhello", "hello", Outcome::kConnectionClosed},
      {"2 GiB, cut", "80000000\r\nhello", "hello", Outcome::kConnectionClosed},
      {"beyond 63 bits", "2\r\nok\r\n8000000000000000\r\nmore", "ok", Outcome::kConnectionClosed},
      {"63 bits exactly, cut", "7fffffffffffffff\r\nabc", "abc", Outcome::kConnectionClosed},
  };
  for (const Case& c : cases) {
    BodySetup setup;
    setup.chunked = true;
    setup.quiet = true;
    BodyRun run = RunBody(c.stream, setup);
    EXPECT_EQ(std::string("\n") + kClosedEarly, run.output) << c.name;
    EXPECT_EQ(c.file, run.file) << c.name;
    EXPECT_EQ(c.outcome, run.outcome.Value()) << c.name;
  }
}

}  // namespace
