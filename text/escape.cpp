#include "text/escape.h"

#include <string>

namespace {

using Byte = unsigned char;

void AppendEscaped(std::string& result, Byte byte, EscapeForm form) {
  result += form.Prefix;
  result += form.HexDigits[byte >> 4];
  result += form.HexDigits[byte & 0x0F];
}

bool InRange(Byte byte, Byte low, Byte high) { return byte >= low && byte <= high; }

// The well-formed UTF-8 sequences by their lead byte, as Unicode lists them:
// the narrower range of the second byte is what rules out overlong forms,
// surrogates (0xED 0xA0..) and code points past U+10FFFF (0xF4 0x90..).
// Every later byte is 0x80..0xBF.
struct Utf8Lead {
  Byte First;
  Byte Last;
  int Length;
  Byte SecondLow;
  Byte SecondHigh;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

const Utf8Lead* LeadOf(Byte byte) {
  for (const Utf8Lead& lead : kUtf8Leads) {
    if (InRange(byte, lead.First, lead.Last)) return &lead;
  }
  return nullptr;
}

}  // namespace

int Utf8Length(const unsigned char* bytes) {
  const Utf8Lead* lead = LeadOf(bytes[0]);
  if (lead == nullptr || !InRange(bytes[1], lead->SecondLow, lead->SecondHigh)) return 0;
  for (int i = 2; i < lead->Length; ++i) {
    if (!InRange(bytes[i], 0x80, 0xBF)) return 0;
  }
  return lead->Length;
}

namespace {

// The bytes from one position that are escaped or kept together.
struct Piece {
  int Length;
  bool Escaped;
};

Piece PieceAt(const Byte* bytes, ByteClass escaped, TerminalCoding coding) {
  if (bytes[0] < 0x80) return {1, escaped(static_cast<char>(bytes[0]))};
  if (coding == TerminalCoding::kEightBit) return {1, bytes[0] <= 0x9F};
  const int length = Utf8Length(bytes);
  if (length == 0) return {1, true};
  // U+0080..U+009F are 0xC2 0x80..0xC2 0x9F.
  return {length, bytes[0] == 0xC2 && bytes[1] <= 0x9F};
}

}  // namespace

Estring EscapeBytes(const Estring& text, ByteClass escaped, EscapeForm form) {
  // Built in a std::string: appending to an Estring measures it each time.
  std::string result;
  for (const char* c = text.Text(); *c != '\0'; ++c) {
    if (escaped(*c)) {
      AppendEscaped(result, static_cast<Byte>(*c), form);
    } else {
      result += *c;
    }
  }
  return Estring(result.c_str());
}

Estring EscapeForTerminal(const Estring& text, ByteClass escaped, TerminalCoding coding,
                          EscapeForm form) {
  std::string result;
  const Byte* bytes = reinterpret_cast<const Byte*>(text.Text());
  while (*bytes != 0) {
    const Piece piece = PieceAt(bytes, escaped, coding);
    for (int i = 0; i < piece.Length; ++i) {
      if (piece.Escaped) {
        AppendEscaped(result, bytes[i], form);
      } else {
        result += static_cast<char>(bytes[i]);
      }
    }
    bytes += piece.Length;
  }
  return Estring(result.c_str());
}

bool HoldsAnyOf(const Estring& text, ByteClass in_class) {
  for (const char* c = text.Text(); *c != '\0'; ++c) {
    if (in_class(*c)) return true;
  }
  return false;
}
