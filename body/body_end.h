// What ended a body's transfer, and how many of its bytes the file took.
//
// The transfer says what happened and nothing more: which of these ends is
// a failure of the run, and with which closing line, is the run's to decide
// (RunOutcome::EndBody, run_outcome.h). A cut by the peer's close and one
// by a reset or a failed receive are both told here, each with the socket's
// code, for one connection and for segments alike.
#ifndef TUGLINE_BODY_BODY_END_H
#define TUGLINE_BODY_BODY_END_H

#include <cstdint>

enum class BodyEnd {
  kComplete,      // every byte the framing or the stream promised
  kClosedEarly,   // the peer closed before the body was whole
  kTlsStreamCut,  // over TLS, a body only the stream's end ends, ended without close_notify
  kTimedOut,      // a wait ran out before the body was whole
  kReset,         // the peer reset the connection before the body was whole
  kSocketFailed,  // another failed receive before the body was whole
  kWriteFailed,   // the file refused bytes
  kStopped,       // a stop was asked for
  kLineTooLong,   // a chunk framing line beyond its limit
};

struct BodyResult {
  BodyEnd End = BodyEnd::kComplete;
  int64_t BytesWritten = 0;  // body bytes the file accepted
  int SocketCode = 0;        // of the socket end that cut the body (IsSocketEnd), else 0
  // Body bytes received and dropped before the first one written, as the
  // file held them already (BodyPlan::ReadPast).
  int64_t BytesReadPast = 0;
};

// Every body byte the transfer took from the stream: read past, then
// written.
constexpr int64_t BodyBytesTaken(const BodyResult& body) {
  return body.BytesReadPast + body.BytesWritten;
}

// The one mapping from the code of a receive that ended a body short to the
// body's end: the peer's close (or no error) is kClosedEarly, and the
// failures are kTimedOut, kReset or kSocketFailed.
BodyEnd EndOfSocketCode(int code);

// Whether a body ended by a failure of its socket (a reset, a time-out),
// which the socket's code then tells.
constexpr bool IsSocketEnd(BodyEnd end) {
  return end == BodyEnd::kTimedOut || end == BodyEnd::kReset || end == BodyEnd::kSocketFailed;
}

#endif  // TUGLINE_BODY_BODY_END_H
