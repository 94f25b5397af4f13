/*
 * Turns the result of each read into the next step: the caller loops on Next() and hands each
 * outcome to the matching Take call until kDone, and the first fault stays on record.
 */
#include "body/chunk_decoder.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void ChunkDecoder::TakeSizeLine(int length, const Estring& line, int line_too_long) {
  if (length == line_too_long) return Stop(ChunkFault::kLineTooLong);
  if (length < 0) {
    // A byte-wise copy still reads its one more byte after a cut size line.
    fault_ = ChunkFault::kCut;
    next_ = ChunkStep::kFinalByte;
    return;
  }
  int64_t size = length > 0 ? HexToInt(line.Text()) : 0;
  if (size < 0) return Stop(ChunkFault::kBroken);
  data_left_ = size;
  next_ = size > 0 ? ChunkStep::kData : ChunkStep::kFinalByte;
}

void ChunkDecoder::TakeData(int64_t count) {
  data_left_ -= count;
  if (data_left_ <= 0) {
    data_left_ = 0;
    next_ = ChunkStep::kDataEnd;
  }
}

void ChunkDecoder::TakeDataCut() {
  data_left_ = 0;
  Stop(ChunkFault::kCut);
}

void ChunkDecoder::TakeDataEnd(int length, int line_too_long) {
  if (length == line_too_long) return Stop(ChunkFault::kLineTooLong);
  // A missing line end (-1) leads here too: the size line read next then meets the stream's end
  // and records the cut.
  next_ = ChunkStep::kSizeLine;
}

void ChunkDecoder::Stop(ChunkFault fault) {
  fault_ = fault;
  next_ = ChunkStep::kDone;
}

int64_t HexToInt(const char* text) {
  int64_t value = 0;
  for (int digit; text != nullptr && (digit = HexDigitValue(*text)) >= 0; ++text) {
    // Checked before multiplying, as signed overflow is undefined: for 8000000000000000 the first
    // 15 digits make 2^59, one more than INT64_MAX / 16, so the last digit gives -1.
    if (value > (INT64_MAX - digit) / 16) return -1;
    value = value * 16 + digit;
  }
  return value;
}
