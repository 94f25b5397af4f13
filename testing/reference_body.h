// A byte-by-byte reference reader of a response, to check the block copy of
// a body against: the response tests and the response fuzzer both use it.
//
// ReferenceStream reads a byte string the way NetTcpSocket's ReadChar and
// ReadLine see a stream, one byte at a time: a line runs up to a line feed
// or the end, zero bytes add nothing to it, and trailing CR and LF go.
//
// ReadReferenceBody takes the body from there exactly as a copy of one byte
// at a time is described. Without chunking that is every byte up to the end
// of the stream, or up to length bytes when length is 0 or more. Chunked, it is a walk of the
// framing: a size line, that many data bytes, a line end to drop, the next size line, and so on; a
// size of 0 or an empty size line ends the body after one more byte is read and dropped; a size
// beyond 63 bits ends it at once, incomplete. Such a reference is slow on purpose; keep it plain.
#ifndef TUGLINE_TESTING_REFERENCE_BODY_H
#define TUGLINE_TESTING_REFERENCE_BODY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class ReferenceStream {
 public:
  explicit ReferenceStream(std::string bytes) : bytes_(std::move(bytes)) {}

  // The next byte 0..255, or -1 at the end.
  int ReadChar();
  // The line's length, or -1 when not a single byte was left.
  int ReadLine(std::string& line);
  // Whether a read found no byte left.
  bool Ended() const { return ended_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
  bool ended_ = false;
};

struct ReferenceBody {
  std::string bytes;
  // Chunked only: the stream ended before the last chunk, or a size line
  // broke the framing.
  bool incomplete = false;
};

ReferenceBody ReadReferenceBody(ReferenceStream& stream, bool chunked, int64_t length = -1);

// The leading hexadecimal digits of a size line (either case); 0 without
// any, -1 when the value does not fit in 63 bits.
int64_t ReferenceHexValue(const std::string& text);

#endif  // TUGLINE_TESTING_REFERENCE_BODY_H
