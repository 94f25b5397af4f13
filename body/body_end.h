// What ended a body's transfer, and how many of its bytes the file took.
//
// The transfer says what happened and nothing more: which of these ends is
// a failure of the run, and with which closing line, is the run's to decide
// (OutcomeOfBody, run_outcome.h).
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
};

#endif  // TUGLINE_BODY_BODY_END_H
