// Character classes of plain ASCII on bytes, as the whole program uses them:
// white space is exactly 0x09..0x0D and 0x20; no byte from 0x80 up belongs
// to any class; no locale is consulted.
#ifndef TUGLINE_TEXT_ASCII_H
#define TUGLINE_TEXT_ASCII_H

inline bool IsAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// 'A'..'Z' as 'a'..'z'; every other byte as it is.
inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// 0x00..0x1F and 0x7F.
inline bool IsAsciiControl(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

#endif  // TUGLINE_TEXT_ASCII_H
