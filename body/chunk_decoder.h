// ChunkDecoder: the chunk framing of a body ("Transfer-Encoding: chunked"),
// as a walk that knows no socket. The body transfer reads what Next() asks
// for and hands each result back; the decoder says how many data bytes the
// current chunk still holds and what, if anything, broke the framing.
//
// The walk is that of a copy one byte at a time: a size line (its leading
// hexadecimal digits; an extension after them counts for nothing), that many
// data bytes, a line that ends them (its text is dropped), the next size
// line, and so on. A size of 0, or an empty size line, ends the body after
// one more byte is read and dropped. A size line that the stream cuts leaves
// the body incomplete, and that one byte is still read; a size beyond 63
// bits, or a framing line beyond its limit, ends the body at once.
#ifndef TUGLINE_BODY_CHUNK_DECODER_H
#define TUGLINE_BODY_CHUNK_DECODER_H

#include <cstdint>

#include "text/estring.h"

enum class ChunkStep {
  kSizeLine,   // read a size line
  kData,       // receive up to DataLeft() bytes of the chunk
  kDataEnd,    // read the line that ends the chunk's data
  kFinalByte,  // read one byte and drop it; the body ends then
  kDone,       // the framing ended the body
};

enum class ChunkFault {
  kNone,
  kCut,          // the stream ended before the last chunk
  kBroken,       // a chunk size that no 63-bit count can hold
  kLineTooLong,  // a framing line beyond the caller's limit
};

class ChunkDecoder {
 public:
  ChunkStep Next() const { return next_; }
  // Bytes of the current chunk not yet taken; 0 outside kData.
  int64_t DataLeft() const { return data_left_; }
  ChunkFault Fault() const { return fault_; }

  // A size line read with this result: its length, -1 when the stream gave
  // none, or line_too_long.
  void TakeSizeLine(int length, const Estring& line, int line_too_long);
  // count data bytes of the current chunk, at most DataLeft().
  void TakeData(int64_t count);
  // The stream ended inside a chunk's data.
  void TakeDataCut();
  // The line after a chunk's data, read with this result.
  void TakeDataEnd(int length, int line_too_long);
  void TakeFinalByte() { next_ = ChunkStep::kDone; }

 private:
  void Stop(ChunkFault fault);

  ChunkStep next_ = ChunkStep::kSizeLine;
  int64_t data_left_ = 0;
  ChunkFault fault_ = ChunkFault::kNone;
};

// The value of the hexadecimal digits at the start of text (no sign, no
// prefix; the first other byte ends it, so an extension after ';' counts
// for nothing). -1 when the value does not fit in 63 bits.
int64_t HexToInt(const char* text);

#endif  // TUGLINE_BODY_CHUNK_DECODER_H
