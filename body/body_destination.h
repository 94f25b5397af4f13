// BodyDestination: where a body's bytes go, one block at a time, from the
// socket into the output file. Three ways stand behind it: a receive into
// the program's buffer and a write (BodyCopy, body_copy.h), splice(2)
// through a pipe without a copy (BodySplice, body_splice.h), and over TLS a
// receive with the writes on a thread of their own (BodyRingCopy,
// body_ring_copy.h). Each waits, fails and leaves LastError as the socket's
// receive does, and each writes text waiting for the console before a
// receive waits (body_receive.h).
#ifndef TUGLINE_BODY_BODY_DESTINATION_H
#define TUGLINE_BODY_BODY_DESTINATION_H

#include <cstdint>

enum class BlockEnd {
  kMoved,        // a block went into the file
  kStreamEnded,  // the stream ended or failed: the reason is in the socket's LastError
  kWriteFailed,  // the file refused bytes; those it accepted are counted
  kRefused,      // this way cannot move the body (any more): nothing moved, try the other
};

class BodyDestination {
 public:
  BodyDestination() = default;
  BodyDestination(const BodyDestination&) = delete;
  BodyDestination& operator=(const BodyDestination&) = delete;
  virtual ~BodyDestination() = default;

  // Receives one block of at most limit bytes (limit > 0) and hands it to
  // the file; accepted becomes the count the file took.
  virtual BlockEnd MoveBlock(int64_t limit, int64_t& accepted) = 0;
  // Before the body ends other than by a MoveBlock: hands the file every
  // byte received and not written yet; accepted becomes the count it took
  // (kMoved or kWriteFailed). A way that writes each block at once has none.
  virtual BlockEnd Settle(int64_t& accepted) {
    accepted = 0;
    return BlockEnd::kMoved;
  }
  // The bytes received and handed on that no MoveBlock or Settle has
  // counted yet: what the body has taken from the stream beyond the count.
  virtual int64_t Unsettled() const { return 0; }
};

#endif  // TUGLINE_BODY_BODY_DESTINATION_H
