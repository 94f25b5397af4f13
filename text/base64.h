// Base64 of RFC 4648, section 4: the standard alphabet, '=' padding, no line
// breaks. Used for the credentials of an Authorization header.
#ifndef TUGLINE_TEXT_BASE64_H
#define TUGLINE_TEXT_BASE64_H

#include <cstdint>

#include "text/estring.h"

// The encoding of the bytes of a terminated text; text must not be null.
// The result has 4 * ceil(n / 3) characters for n input bytes.
Estring Base64Encode(const char* text);

// Encodes exactly count bytes from data.
Estring Base64EncodeBytes(const unsigned char* data, uint32_t count);

#endif  // TUGLINE_TEXT_BASE64_H
