#include "testing/reference_body.h"

#include <cstring>

int ReferenceStream::ReadChar() {
  if (position_ < bytes_.size()) return static_cast<unsigned char>(bytes_[position_++]);
  ended_ = true;
  return -1;
}

int ReferenceStream::ReadLine(std::string& line) {
  line.clear();
  int c = ReadChar();
  if (c < 0) return -1;
  while (c >= 0 && c != '\n') {
    if (c != 0) line += static_cast<char>(c);
    c = ReadChar();
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return static_cast<int>(line.size());
}

int64_t ReferenceHexValue(const std::string& text) {
  const char* digits = "0123456789abcdef";
  std::string significant;
  for (char c : text) {
    char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    const char* found = lower != '\0' ? std::strchr(digits, lower) : nullptr;
    if (found == nullptr) break;
    if (significant.empty() && lower == '0') continue;
    significant += lower;
  }
  // 63 bits are 16 hexadecimal digits of which the first is below 8.
  if (significant.size() > 16 || (significant.size() == 16 && significant[0] >= '8')) return -1;
  uint64_t value = 0;
  for (char c : significant)
    value = value * 16 + static_cast<uint64_t>(std::strchr(digits, c) - digits);
  return static_cast<int64_t>(value);
}

namespace {

// Reads a size line into chunk_left; a missing one leaves the body
// incomplete, an empty one leaves chunk_left as it was. False when the size
// does not fit in 63 bits: the framing is broken and the body ends at once.
bool ReadSizeLine(ReferenceStream& stream, int64_t& chunk_left, ReferenceBody& body) {
  std::string line;
  int length = stream.ReadLine(line);
  if (length > 0) chunk_left = ReferenceHexValue(line);
  if (length < 0) body.incomplete = true;
  if (chunk_left >= 0) return true;
  body.incomplete = true;
  return false;
}

}  // namespace

ReferenceBody ReadReferenceBody(ReferenceStream& stream, bool chunked, int64_t length) {
  ReferenceBody body;
  int64_t chunk_left = 0;
  if (chunked && !ReadSizeLine(stream, chunk_left, body)) return body;
  for (;;) {
    if (!chunked && length >= 0 && static_cast<int64_t>(body.bytes.size()) == length) break;
    int c = stream.ReadChar();
    if (c < 0) {
      if (chunked && chunk_left > 0) body.incomplete = true;
      break;
    }
    if (chunked && chunk_left <= 0) break;
    body.bytes += static_cast<char>(c);
    if (chunked && --chunk_left == 0) {
      std::string line_end;
      stream.ReadLine(line_end);
      if (!ReadSizeLine(stream, chunk_left, body)) break;
    }
  }
  return body;
}
