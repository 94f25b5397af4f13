// Reading the server's answer: the header block, the body into the output
// file with the progress line, and the messages after the body.
//
// All console text goes to standard output. The body is moved in large
// blocks (a body without chunk framing by splice, body_splice.h), but every
// progress line, every byte of the file, every message and the outcome are
// those of a byte-by-byte copy.
#ifndef TUGLINE_DRIVER_RESPONSE_H
#define TUGLINE_DRIVER_RESPONSE_H

#include <cstdint>
#include <ctime>

#include "driver/output_file.h"
#include "driver/run_outcome.h"
#include "driver/stop_token.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"

// Limits on what a server's answer may send as lines: generous, as lines of
// some hundred KiB are legal, but a server cannot make the program grow
// without bound. A line's limit counts its bytes before the line feed, its
// carriage return included.
constexpr uint32_t kMaxResponseLine = 1024 * 1024 + 1;
constexpr int64_t kMaxHeaderBlock = 8 * 1024 * 1024;

struct ResponseValues {
  Estring HttpVersion;        // of the last status line, without "HTTP/"
  Estring StatusCode;         // e.g. "200"
  Estring ReasonText;         // e.g. "OK"
  int64_t AnnouncedSize = 0;  // last Content-Length, 0 when none came
  bool HasContentLength = false;
  bool Chunked = false;  // "Transfer-Encoding: chunked"
  bool HasContentRange = false;
  // First byte named by the last Content-Range ("bytes FIRST-LAST/TOTAL");
  // -1 when its value names none, which matches no resumption.
  int64_t ContentRangeStart = 0;
  // TOTAL of the last Content-Range; -1 when it names none ("*").
  int64_t ContentRangeTotal = -1;
  // The last Content-Range names no range, only a total ("bytes */TOTAL"),
  // as an answer 416 does.
  bool ContentRangeUnsatisfied = false;
  // The last value of each header, trimmed; empty when none came or its
  // text held a control byte (a value may go into a later request line).
  Estring ETag;  // weak ones ("W/...") included
  Estring LastModified;
  Estring ContentType;
  Estring Location;            // of the last Location line, trimmed; empty when none came
  int64_t BytesWritten = 0;    // body bytes the file accepted in this run
  std::time_t StartTime = 0;   // just before the first response line is read
  bool HeadersCut = false;     // the stream ended inside the header block
  bool HeaderTooLong = false;  // a line or the block beyond its limit: reading stopped
};

// Reads, parses and echoes (">" + line) the header lines up to the first
// empty line or the end of the stream, then writes an empty line. A block
// that the stream ends is parsed all the same and marked HeadersCut: such an
// answer is cut short whatever it announced. A line beyond kMaxResponseLine,
// or a block beyond kMaxHeaderBlock, stops the reading there, unechoed, and
// marks HeaderTooLong: nothing of such an answer may reach the file.
void ReadResponseHeaders(NetTcpSocket& server, ResponseValues& values);

// One line of the answer within kMaxResponseLine: ReadLine's result, or
// NetTcpSocket::kLineTooLong.
int ReadResponseLine(NetTcpSocket& server, Estring& line);

// Whether the body belongs in the file: not HEAD, and 200 for a fresh
// download or, for a resumed one, a 206 that continues the file's bytes
// (FitsRecordedOrigin).
bool BodyIsDue(const ResponseValues& values, bool head_only, const OutputFile& file);

// Copies the body into the file, removing chunk framing, with the progress
// line; then the empty line that ends it and the run's closing line when the
// body failed. The body ends when the stream ends or fails, after the last
// chunk, or at the first write the file refuses. Records in outcome:
// kWriteFailed, kInterrupted, or kConnectionClosed when bytes are missing
// after the server's close; missing bytes after a time-out or another socket
// error are left to the socket's LastError. Over TLS a body that neither a
// length nor the chunk framing ends is complete only when its end came with
// a close_notify; a stream cut without one is kConnectionClosed.
//
// stop is asked before each receive of body data and after a receive that
// failed: once it says stop the transfer ends, keeping what was written.
void TransferBody(NetTcpSocket& server, OutputFile& file, bool quiet, ResponseValues& values,
                  RunOutcome& outcome, StopToken stop = StopToken());

// "HTTP Error: ..." with the error body's lines (kHttpError), "Server does
// not support HTTP 1.1" and "Could not resume transfer" (kResumeRefused), in
// that order; after the last, "The file on the server has changed; remove
// <output_name> to download it again" (kServerFileChanged) when the answer
// shows that the resource is no longer the version the file came from. A 416
// that confirms the resumed file as the whole recorded version
// (ConfirmsCompleteFile) is "The file is already complete" instead
// (kAlreadyComplete), without the error body and the resumption lines.
void ReportResponse(NetTcpSocket& server, const OutputFile& file, const ResponseValues& values,
                    RunOutcome& outcome);

// The value of the hexadecimal digits at the start of text (no sign, no
// prefix; the first other byte ends it, so an extension after ';' counts
// for nothing). -1 when the value does not fit in 63 bits.
int64_t HexToInt(const char* text);

#endif  // TUGLINE_DRIVER_RESPONSE_H
