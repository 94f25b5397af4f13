// Byte-wise escaping and searching of a text by a character class (a
// predicate on bytes such as IsAsciiControl): the one loop behind the
// percent-encoded request target, the visible control bytes of a terminal
// and the checks that a text may go into a request line.
#ifndef TUGLINE_TEXT_ESCAPE_H
#define TUGLINE_TEXT_ESCAPE_H

#include "text/estring.h"

using ByteClass = bool (*)(char);

// How an escaped byte is written: Prefix, then its two hexadecimal digits
// taken from HexDigits ("0123456789ABCDEF" or its lower case).
struct EscapeForm {
  const char* Prefix;
  const char* HexDigits;
};

// The text with every byte of the class written in the form; every other
// byte stays as it is.
Estring EscapeBytes(const Estring& text, ByteClass escaped, EscapeForm form);

// How a terminal reads the bytes from 0x80 up: each as a character of an
// 8-bit set, where 0x80..0x9F are the C1 controls (CSI, OSC, ...), or as
// UTF-8, where U+0080..U+009F are those controls.
enum class TerminalCoding { kEightBit, kUtf8 };

// EscapeBytes for a terminal that reads the coding: the bytes below 0x80 of
// the class are escaped, and so are those from 0x80 up that could act as a
// control there. In kEightBit that is each byte 0x80..0x9F, and 0xA0..0xFF
// stay. In kUtf8 it is both bytes of every U+0080..U+009F and every byte
// that is not part of well-formed UTF-8 (a stray continuation byte, an
// overlong form, a surrogate, a cut sequence, a code point past U+10FFFF),
// since terminals differ in what they make of those; every other UTF-8
// character stays whole.
Estring EscapeForTerminal(const Estring& text, ByteClass escaped, TerminalCoding coding,
                          EscapeForm form);

// The length of the well-formed UTF-8 sequence at bytes, 0 when none starts
// there. The terminator is no continuation byte, so a cut sequence stops the
// reading at its end.
int Utf8Length(const unsigned char* bytes);

// Whether any byte of text belongs to the class.
bool HoldsAnyOf(const Estring& text, ByteClass in_class);

#endif  // TUGLINE_TEXT_ESCAPE_H
