// Base64 of RFC 4648, section 4: the standard alphabet, '=' padding, no line
// breaks. Encoding serves the credentials of an Authorization header;
// decoding serves the digests a server names in its answer (RFC 9530).
#ifndef TUGLINE_TEXT_BASE64_H
#define TUGLINE_TEXT_BASE64_H

#include <cstdint>

#include "text/estring.h"

// The encoding of the bytes of a terminated text; text must not be null.
// The result has 4 * ceil(n / 3) characters for n input bytes.
Estring Base64Encode(const char* text);

// Encodes exactly count bytes from data.
Estring Base64EncodeBytes(const unsigned char* data, uint32_t count);

// What a decoding came to: whether the text was valid and its bytes fit,
// and then how many bytes it wrote.
struct Base64Decoded {
  bool Valid = false;
  uint32_t Count = 0;  // 0 unless Valid
};

// Decodes exactly length characters of text into destination, which has room
// for capacity bytes. Strict: only the standard alphabet, length a multiple
// of 4, at most two '=' and only at the end, and the bits that padding leaves
// over must be zero (so each byte sequence has exactly one encoding). Not
// Valid, with nothing promised about destination, when text breaks one of
// those rules or its bytes do not fit.
Base64Decoded Base64Decode(const char* text, uint32_t length, unsigned char* destination,
                           uint32_t capacity);

#endif  // TUGLINE_TEXT_BASE64_H
