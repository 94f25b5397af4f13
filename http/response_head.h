// The answer's head as a value: what its header block says, parsed once
// (http/response_reader.h) and the same from then on, and what it says of
// the body that follows. It knows no socket and no console.
#ifndef TUGLINE_HTTP_RESPONSE_HEAD_H
#define TUGLINE_HTTP_RESPONSE_HEAD_H

#include <cstdint>
#include <ctime>
#include <vector>

#include "text/estring.h"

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
  Estring Connection;  // every Connection line, joined with ", "
  // The digests the server names (RFC 9530): every line of the field,
  // trimmed and joined with ", ", as one field; empty when none came.
  Estring ReprDigest;
  Estring ContentDigest;
  bool ContentEncoded = false;  // a Content-Encoding other than "identity" came
  std::time_t StartTime = 0;    // just before the first response line is read
  bool HeadersCut = false;      // the stream ended inside the header block
  bool HeaderTooLong = false;   // a line or the block beyond its limit: reading stopped
};

// A 206's Content-Range is whole: "bytes FIRST-LAST/TOTAL" with FIRST <=
// LAST < TOTAL (or TOTAL "*"), and a Content-Length, when one came, of
// LAST - FIRST + 1. Bytes of any other may not be put together with others.
bool ContentRangeIsWhole(const ResponseHead& head);

// Where the body's framing ends it: the length of a body without chunked
// coding, from its Content-Length when that is digits above 0, else for a
// 206 from its whole Content-Range; -1 when only the stream's end ends it.
int64_t FramedBodyLength(const ResponseHead& head);

// Whether the connection of an answer whose body was read to its end (by
// bytes_read, its Content-Length) may carry another request: an HTTP/1.1
// answer whose Connection field has no "close", framed by a Content-Length
// of digits, without a transfer coding.
bool LeavesConnectionOpen(const ResponseHead& head, int64_t bytes_read);

// The elements of a field's list, split at each ',' and trimmed, empty ones
// included: a Transfer-Encoding or a Connection field.
std::vector<Estring> ListElements(const Estring& list);

// Whether a body of which written bytes went into the file falls short of
// what the answer's Content-Length announced (none came: nothing does).
// After HEAD no body follows, so any length announced is missing.
bool FewerThanAnnounced(const ResponseHead& head, int64_t written);

// Whether the body has a transfer coding that the program cannot undo
// (UnsupportedCoding names the first).
bool HasUnsupportedCoding(const ResponseHead& head);

#endif  // TUGLINE_HTTP_RESPONSE_HEAD_H
