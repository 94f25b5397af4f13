// Byte-wise escaping and searching of a text by a character class (a
// predicate on bytes such as IsAsciiControl): the one loop behind the
// percent-encoded request target, the visible control bytes of a terminal
// and the checks that a text may go into a request line.
#ifndef TUGLINE_TEXT_ESCAPE_H
#define TUGLINE_TEXT_ESCAPE_H

#include "text/estring.h"

using ByteClass = bool (*)(char);

// The text with every byte of the class written as prefix and two
// hexadecimal digits taken from hex_digits ("0123456789ABCDEF" or its lower
// case); every other byte stays as it is.
Estring EscapeBytes(const Estring& text, ByteClass escaped, const char* prefix,
                    const char* hex_digits);

// Whether any byte of text belongs to the class.
bool HoldsAnyOf(const Estring& text, ByteClass in_class);

#endif  // TUGLINE_TEXT_ESCAPE_H
