// The answer's head: its header block read, echoed (">" + line) and parsed
// once into a ResponseHead, which stays as it is from then on, and what the
// head says of the body that follows.
//
// All console text goes to standard output.
#ifndef TUGLINE_HTTP_RESPONSE_HEAD_H
#define TUGLINE_HTTP_RESPONSE_HEAD_H

#include <cstdint>
#include <ctime>

#include "body/body_transfer.h"
#include "file/output_file.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"

// A server cannot make the program grow without bound with the header
// block; each of its lines is held to kMaxResponseLine (body_receive.h).
constexpr int64_t kMaxHeaderBlock = 8 * 1024 * 1024;

struct ResponseHead {
  Estring HttpVersion;        // of the last status line, without "HTTP/"
  Estring StatusCode;         // e.g. "200"
  Estring ReasonText;         // e.g. "OK"
  int64_t AnnouncedSize = 0;  // last Content-Length, 0 when none came
  bool HasContentLength = false;
  // The last Content-Length when its value is decimal digits alone (white
  // space around them aside), else -1: only such a length frames a body.
  int64_t DeclaredLength = -1;
  // The transfer codings of every Transfer-Encoding line, in order, as one
  // list; names ignore case and "identity" is no coding.
  bool Chunked = false;  // chunked is the last coding
  // The first coding the program cannot undo, in lower case: any but
  // chunked, else chunked when it came more than once. Empty when there is
  // none.
  Estring UnsupportedCoding;
  Estring TransferEncoding;  // every Transfer-Encoding line, joined with ", "
  bool HasContentRange = false;
  // First byte named by the last Content-Range ("bytes FIRST-LAST/TOTAL");
  // -1 when its value names none, which matches no resumption.
  int64_t ContentRangeStart = 0;
  // LAST of the last Content-Range; -1 when it is not digits.
  int64_t ContentRangeLast = -1;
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
  Estring RetryAfter;  // seconds or an HTTP date (RetryAfterSeconds)
  Estring Location;    // of the last Location line, trimmed; empty when none came
  // The digests the server names (RFC 9530): every line of the field,
  // trimmed and joined with ", ", as one field; empty when none came.
  Estring ReprDigest;
  Estring ContentDigest;
  bool ContentEncoded = false;  // a Content-Encoding other than "identity" came
  std::time_t StartTime = 0;    // just before the first response line is read
  bool HeadersCut = false;      // the stream ended inside the header block
  bool HeaderTooLong = false;   // a line or the block beyond its limit: reading stopped
};

// Reads, parses and echoes (">" + line) the header lines up to the first
// empty line or the end of the stream, then writes an empty line. Only the
// first line of a head is its status line. An interim head (status 1xx
// other than 101) is echoed the same way, without the empty line, and the
// head that follows replaces its values. The whole
// block is read under the socket's deadline (NetTcpSocket::StartDeadline):
// once its time is spent the stream counts as ended, with 10060. A block
// that the stream ends is parsed all the same and marked HeadersCut: such an
// answer is cut short whatever it announced. A line beyond kMaxResponseLine,
// or a block beyond kMaxHeaderBlock, stops the reading there, unechoed, and
// marks HeaderTooLong: nothing of such an answer may reach the file.
void ReadResponseHeaders(NetTcpSocket& server, ResponseHead& head);
// The same without a byte on the console (echo false), for the further
// connections of a download in segments, which run on threads of their own.
void ReadResponseHeaders(NetTcpSocket& server, ResponseHead& head, bool echo);

// Whether the body belongs in the file: not HEAD, and 200 for a fresh
// download or, for a resumed one, a 206 that continues the file's bytes
// (ResumedAnswerFits).
bool BodyIsDue(const ResponseHead& head, bool head_only, const OutputFile& file);

// A resumed download takes only its own missing bytes, of its own version
// (FitsRecordedOrigin). A header block that the stream cut brings no body,
// and its last values may be cut too: they are no evidence of another
// version.
bool ResumedAnswerFits(const ResponseHead& head, const OutputFile& file);

// A 206's Content-Range is whole: "bytes FIRST-LAST/TOTAL" with FIRST <=
// LAST < TOTAL (or TOTAL "*"), and a Content-Length, when one came, of
// LAST - FIRST + 1. Bytes of any other may not be put together with others.
bool ContentRangeIsWhole(const ResponseHead& head);

// Where the body's framing ends it: the length of a body without chunked
// coding, from its Content-Length when that is digits above 0, else for a
// 206 from its whole Content-Range; -1 when only the stream's end ends it.
int64_t FramedBodyLength(const ResponseHead& head);

// What the head says of its body, for TransferBody.
BodyPlan PlanOfBody(const ResponseHead& head, bool quiet);

#endif  // TUGLINE_HTTP_RESPONSE_HEAD_H
