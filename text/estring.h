// Estring: the program's one text type.
//
// An Estring owns a zero-terminated string of 8-bit bytes. Texts of up to 20
// characters live in a buffer inside the object; longer ones in a heap block
// the object owns and releases. Copies are deep. Buffers never shrink: a
// string that moved to the heap keeps its block, so a reused line buffer or
// request text allocates only when it outgrows itself.
//
// Every comparison operator ignores the case of the ASCII letters 'A'..'Z'
// (they are compared as 'a'..'z'); no other byte has a case. That suits the
// program's own words (options, header names, status words); a value from
// outside that names one thing only when every byte agrees (an entity tag,
// a date, a URL) is compared with ExactlyEqual. No operation reports an
// error: a null text pointer means the empty text, and out-of-range positions
// and counts are brought into range.
//
// Sizing, which callers and tests may rely on:
//   reserve rule, room for n: n <= 20 inline (capacity 21), else n + 1 bytes;
//   doubling rule, length L:  L <= 20 inline, else 2 * L + 1 bytes;
//   assignment that does not fit: (L * 13) / 10 + 1 bytes;
//   append that does not fit: 2 * (new length) + 1; one character: 2 * L + 1.
// Sizes are computed in 64 bits, so a rule never wraps.
//
// Limits. Capacity counts bytes in 32 bits, so a text holds at most kMaxLength
// bytes. Headroom that a rule asks for beyond kMaxCapacity is cut to
// kMaxCapacity, and a block that cannot be had with its headroom is taken
// with just the bytes the text needs. When even that is impossible (the text
// would be longer than kMaxLength, or memory is exhausted) the new text is not
// taken: an append leaves the string as it was; an assignment, a construction,
// a concatenation or a substring gives the empty text. Nothing is ever written
// outside the string's block. The string is then Truncated(): it holds only the
// start, possibly nothing, of the text it should hold. The mark travels with
// the text into copies, assignments, appends, concatenations and substrings;
// assigning a text that is taken whole clears it.
//
// The two ways of making a string from one integer are named factories,
// WithRoom and FromNumber; a constructor from any integer type is deleted, so
// a call cannot silently pick the wrong one.
#ifndef TUGLINE_TEXT_ESTRING_H
#define TUGLINE_TEXT_ESTRING_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

class Estring {
 public:
  static constexpr uint32_t kInlineCapacity = 21;
  static constexpr uint32_t kMaxCapacity = UINT32_MAX;
  static constexpr uint32_t kMaxLength = kMaxCapacity - 1;

  // The empty string with room for 20 characters, held inline.
  Estring();
  // A copy of a terminated text (doubling rule); null gives the empty string.
  Estring(const char* text);  // NOLINT: implicit on purpose, texts are literals
  Estring(const Estring& other);
  // Takes over the other's buffer unchanged; the other is left empty inline.
  Estring(Estring&& other) noexcept;
  ~Estring();

  template <typename Integer, typename = std::enable_if_t<std::is_integral<Integer>::value>>
  Estring(Integer) = delete;

  // An empty string with room for n characters (reserve rule). Room beyond
  // kMaxLength, or that memory cannot give, is not reserved.
  static Estring WithRoom(uint32_t n);
  // The decimal text of a number, as "%lld" writes it; always inline.
  static Estring FromNumber(int64_t value);

  Estring& operator=(const Estring& other);
  Estring& operator=(const char* text);
  Estring& operator+=(const Estring& other);
  Estring& operator+=(const char* text);
  Estring& operator+=(char c);
  // Appends count bytes (a zero byte among them ends the text there) to a
  // text whose length the caller keeps, so the text is not measured: a long
  // text built piece by piece takes time linear in its length. length must
  // be Length(); a length that is not the position of a zero byte inside the
  // buffer is not trusted and the text is measured instead. Grows as += does.
  Estring& Append(const char* bytes, uint32_t count, uint32_t length);

  friend Estring operator+(const char* left, const Estring& right);
  friend Estring operator+(const Estring& left, const char* right);
  friend Estring operator+(const Estring& left, const Estring& right);

  int operator==(const Estring& other) const;
  int operator!=(const Estring& other) const;
  int operator<(const Estring& other) const;
  int operator>(const Estring& other) const;
  int operator<=(const Estring& other) const;
  int operator>=(const Estring& other) const;
  int operator==(const char* text) const;
  int operator!=(const char* text) const;
  int operator<(const char* text) const;
  int operator>(const char* text) const;
  int operator<=(const char* text) const;
  int operator>=(const char* text) const;

  // The text, for the standard library and the socket layer. Read-only.
  const char* Text() const { return TextBuffer; }
  // Bytes available at Text(), the terminator included.
  uint32_t Capacity() const { return CapacityBytes; }
  // Bytes before the terminator, measured on each call.
  uint32_t Length() const;
  // Whether the text lost a part it should hold (see Limits above).
  bool Truncated() const { return TruncatedText; }

  // Writable access; an index at or past Capacity() reaches the last byte of
  // the buffer. Writing a zero byte below Length() shortens the text.
  char& operator[](int32_t index);
  char operator[](int32_t index) const;

  // Position of the first / last occurrence of c, or -1 when c is absent or
  // is the zero byte.
  int32_t Find(char c) const;
  int32_t FindLast(char c) const;

  Estring Left(int32_t n) const;
  // count characters from pos; a count of 0 means "to the end".
  Estring Mid(uint32_t pos, uint32_t count) const;
  Estring Right(uint32_t n) const;
  // White space is exactly 0x09..0x0D and 0x20.
  Estring TrimLeft() const;
  Estring TrimRight() const;
  Estring Trim() const;

 private:
  void UseInline();
  // Points the string at a new heap block of `wanted` bytes, or of just
  // `needed` when that is all there is; false, and nothing changed, when no
  // block can be had. The text is not copied and no block is released.
  bool TakeHeap(uint64_t wanted, uint64_t needed);
  void ReleaseHeap();
  bool OwnsHeap() const { return TextBuffer != InlineBuffer; }
  // Adds count bytes after the first `length` (which must be Length()),
  // moving to a block of `wanted` bytes when they do not fit.
  void Extend(const char* bytes, uint64_t count, uint32_t length, uint64_t wanted);
  // Extend by the append rule: twice the new length, plus one.
  void AppendBytes(const char* bytes, uint64_t count, uint32_t length);
  // Bytes that a join copies: the text of one side without its terminator.
  struct Side {
    const char* Bytes;
    uint64_t Length;
  };
  static Estring Join(Side left, Side right, uint64_t room, bool truncated);
  int Compare(const char* text) const;

  char* TextBuffer;
  uint32_t CapacityBytes;
  char InlineBuffer[kInlineCapacity];
  bool TruncatedText = false;
};

// Byte for byte, letter case included.
bool ExactlyEqual(const Estring& left, const Estring& right);

// The text with 'A'..'Z' as 'a'..'z' (AsciiLower, ascii.h); every other
// byte as it is.
Estring AsciiLowered(const Estring& text);

// Where heap blocks come from: std::malloc, unless a test installs a source
// that refuses or records requests. Blocks go back with std::free, so a
// source hands out malloc'ed memory or nullptr. Returns the source it
// replaces. Like the class, meant for one thread.
using EstringBlockSource = void* (*)(size_t bytes);
EstringBlockSource SetEstringBlockSource(EstringBlockSource source);

#endif  // TUGLINE_TEXT_ESTRING_H
