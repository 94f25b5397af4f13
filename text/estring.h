// Estring: the program's one text type.
//
// An Estring owns a zero-terminated string of 8-bit bytes. Texts of up to 20
// characters live in a buffer inside the object; longer ones in a heap block
// the object owns and releases. Copies are deep. Buffers never shrink: a
// string that moved to the heap keeps its block, so a reused line buffer or
// request text allocates only when it outgrows itself.
//
// Every comparison ignores the case of the ASCII letters 'A'..'Z' (they are
// compared as 'a'..'z'); no other byte has a case. No operation fails: a null
// text pointer means the empty text, and out-of-range positions and counts are
// brought into range.
//
// Sizing, which callers and tests may rely on:
//   reserve rule, room for n: n <= 20 inline (capacity 21), else n + 1 bytes;
//   doubling rule, length L:  L <= 20 inline, else 2 * L + 1 bytes;
//   assignment that does not fit: (L * 13) / 10 + 1 bytes;
//   append that does not fit: 2 * (new length) + 1; one character: 2 * L + 1.
//
// The two ways of making a string from one integer are named factories,
// WithRoom and FromNumber; a constructor from any integer type is deleted, so
// a call cannot silently pick the wrong one.
#ifndef TUGLINE_TEXT_ESTRING_H
#define TUGLINE_TEXT_ESTRING_H

#include <cstdint>
#include <type_traits>

class Estring {
 public:
  static constexpr uint32_t kInlineCapacity = 21;

  // The empty string with room for 20 characters, held inline.
  Estring();
  // A copy of a terminated text (doubling rule); null gives the empty string.
  Estring(const char* text);  // NOLINT: implicit on purpose, texts are literals
  Estring(const Estring& other);
  // Takes over the other's buffer unchanged; the other is left empty inline.
  Estring(Estring&& other) noexcept;
  ~Estring();

  template <typename Integer,
            typename = std::enable_if_t<std::is_integral<Integer>::value>>
  Estring(Integer) = delete;

  // An empty string with room for n characters (reserve rule).
  static Estring WithRoom(uint32_t n);
  // The decimal text of a number, as "%lld" writes it; always inline.
  static Estring FromNumber(int64_t value);

  Estring& operator=(const Estring& other);
  Estring& operator=(const char* text);
  Estring& operator+=(const Estring& other);
  Estring& operator+=(const char* text);
  Estring& operator+=(char c);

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
  // Moves the text into a new heap block of `capacity` bytes, keeping it.
  void Grow(uint32_t capacity);
  void ReleaseHeap();
  bool OwnsHeap() const { return TextBuffer != InlineBuffer; }
  void AppendBytes(const char* bytes, uint32_t count);
  int Compare(const char* text) const;

  char* TextBuffer;
  uint32_t CapacityBytes;
  char InlineBuffer[kInlineCapacity];
};

#endif  // TUGLINE_TEXT_ESTRING_H
