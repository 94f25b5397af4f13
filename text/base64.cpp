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

namespace {

constexpr int kNotInAlphabet = -1;

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNotInAlphabet;
}

// The padding of a group of four that ends the text: 0, 1 or 2 trailing
// '=', or -1 when '=' stands anywhere else in it.
int PaddingOf(const char* group) {
  int padding = group[3] == '=' ? (group[2] == '=' ? 2 : 1) : 0;
  for (int i = 0; i < 4 - padding; ++i) {
    if (group[i] == '=') return -1;
  }
  return padding;
}

// Decodes one group of four characters with `padding` of them '='; false
// when a character is outside the alphabet or a left-over bit is set.
bool DecodeGroup(const char* group, int padding, unsigned char* out) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    int sextet = i < 4 - padding ? SextetOf(group[i]) : 0;
    if (sextet == kNotInAlphabet) return false;
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
  }
  const uint32_t left_over_mask = padding == 2 ? 0xFFFF : (padding == 1 ? 0xFF : 0);
  if ((bits & left_over_mask) != 0) return false;
  out[0] = static_cast<unsigned char>(bits >> 16);
  if (padding < 2) out[1] = static_cast<unsigned char>(bits >> 8);
  if (padding < 1) out[2] = static_cast<unsigned char>(bits);
  return true;
}

}  // namespace

Base64Decoded Base64Decode(const char* text, uint32_t length, unsigned char* destination,
                           uint32_t capacity) {
  const Base64Decoded refused;
  if (length % 4 != 0) return refused;
  uint32_t count = 0;
  for (uint32_t p = 0; p < length; p += 4) {
    const bool last = p + 4 == length;
    const int padding = last ? PaddingOf(text + p) : 0;
    if (padding < 0) return refused;
    const uint32_t bytes = 3 - static_cast<uint32_t>(padding);
    if (capacity - count < bytes) return refused;
    if (!DecodeGroup(text + p, padding, destination + count)) return refused;
    count += bytes;
  }
  return {true, count};
}
