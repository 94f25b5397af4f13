#include "text/base64.h"

#include <vector>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inputs up to this size are encoded on the stack; the program encodes only
// the user information of a URL, which is short.
constexpr uint32_t kStackInput = 768;

void EncodeInto(const unsigned char* data, uint32_t count, char* out) {
  uint32_t p = 0;
  for (; p + 3 <= count; p += 3) {
    unsigned b0 = data[p], b1 = data[p + 1], b2 = data[p + 2];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *out++ = kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    *out++ = kAlphabet[b2 & 0x3F];
  }
  uint32_t left = count - p;
  if (left == 1) {
    unsigned b0 = data[p];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[(b0 & 0x03) << 4];
    *out++ = '=';
    *out++ = '=';
  } else if (left == 2) {
    unsigned b0 = data[p], b1 = data[p + 1];
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *out++ = kAlphabet[(b1 & 0x0F) << 2];
    *out++ = '=';
  }
  *out = '\0';
}

}  // namespace

Estring Base64EncodeBytes(const unsigned char* data, uint32_t count) {
  uint64_t scratch_size = 4 * ((uint64_t{count} + 2) / 3) + 1;
  if (count <= kStackInput) {
    char scratch[4 * ((kStackInput + 2) / 3) + 1];
    EncodeInto(data, count, scratch);
    return Estring(scratch);
  }
  std::vector<char> scratch(scratch_size);
  EncodeInto(data, count, scratch.data());
  return Estring(scratch.data());
}

Estring Base64Encode(const char* text) {
  uint32_t count = 0;
  while (text[count] != '\0') ++count;
  return Base64EncodeBytes(reinterpret_cast<const unsigned char*>(text), count);
}
