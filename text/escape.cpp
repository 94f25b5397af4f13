/*
 * Walks a text byte by byte and asks the predicate about each byte, to rewrite the matches or to
 * stop at the first one. The terminator ends the walk and is never passed to the predicate.
 */
#include "text/escape.h"

#include <string>

Estring EscapeBytes(const Estring& text, ByteClass escaped, const char* prefix,
                    const char* hex_digits) {
  // Built in a std::string: appending to an Estring measures it each time.
  std::string result;
  for (const char* c = text.Text(); *c != '\0'; ++c) {
    if (!escaped(*c)) {
      result += *c;
      continue;
    }
    // As unsigned, 0xC3 gives the digits at 12 and 3; a negative char would index before
    // hex_digits.
    unsigned char byte = static_cast<unsigned char>(*c);
    result += prefix;
    result += hex_digits[byte >> 4];
    result += hex_digits[byte & 0x0F];
  }
  return Estring(result.c_str());
}

bool HoldsAnyOf(const Estring& text, ByteClass in_class) {
  for (const char* c = text.Text(); *c != '\0'; ++c) {
    if (in_class(*c)) return true;
  }
  return false;
}
