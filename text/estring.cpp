#include "text/estring.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/ascii.h"

namespace {

// The class has no error path for a failed allocation: the program expects
// memory to be there, so running out ends it at once rather than corrupting.
char* AllocateBlock(uint32_t bytes) {
  void* block = std::malloc(bytes);
  if (block == nullptr) {
    std::fputs("out of memory\n", stdout);
    std::abort();
  }
  return static_cast<char*>(block);
}

uint32_t MeasureText(const char* text) {
  return static_cast<uint32_t>(std::strlen(text));
}

// Concatenation and comparison take a text that callers never pass as null;
// should one slip through, it reads as the empty text like everywhere else.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

unsigned char FoldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

}  // namespace

Estring::Estring() { UseInline(); }

Estring::Estring(const char* text) {
  UseInline();
  if (text == nullptr) return;
  uint32_t length = MeasureText(text);
  if (length > kInlineCapacity - 1) {
    CapacityBytes = 2 * length + 1;
    TextBuffer = AllocateBlock(CapacityBytes);
  }
  std::memcpy(TextBuffer, text, length + 1);
}

Estring::Estring(const Estring& other) : Estring(other.TextBuffer) {}

Estring::Estring(Estring&& other) noexcept {
  if (other.OwnsHeap()) {
    TextBuffer = other.TextBuffer;
    CapacityBytes = other.CapacityBytes;
    other.UseInline();
  } else {
    UseInline();
    std::memcpy(InlineBuffer, other.InlineBuffer, kInlineCapacity);
  }
}

Estring::~Estring() { ReleaseHeap(); }

Estring Estring::WithRoom(uint32_t n) {
  Estring result;
  if (n > kInlineCapacity - 1) result.Grow(n + 1);
  return result;
}

Estring Estring::FromNumber(int64_t value) {
  Estring result;
  std::snprintf(result.InlineBuffer, kInlineCapacity, "%" PRId64, value);
  return result;
}

void Estring::UseInline() {
  TextBuffer = InlineBuffer;
  CapacityBytes = kInlineCapacity;
  InlineBuffer[0] = '\0';
}

void Estring::Grow(uint32_t capacity) {
  char* block = AllocateBlock(capacity);
  std::memcpy(block, TextBuffer, Length() + 1);
  ReleaseHeap();
  TextBuffer = block;
  CapacityBytes = capacity;
}

void Estring::ReleaseHeap() {
  if (OwnsHeap()) std::free(TextBuffer);
}

// Self-assignment is safe: the text assignment moves overlapping bytes.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
Estring& Estring::operator=(const Estring& other) {
  return *this = other.TextBuffer;
}

Estring& Estring::operator=(const char* text) {
  if (text == nullptr) {
    TextBuffer[0] = '\0';
    return *this;
  }
  uint32_t length = MeasureText(text);
  if (length + 1 <= CapacityBytes) {
    // The source may lie inside this buffer (self-assignment, a suffix).
    std::memmove(TextBuffer, text, length + 1);
    return *this;
  }
  // A text that does not fit cannot lie inside this buffer.
  ReleaseHeap();
  CapacityBytes = (length * 13) / 10 + 1;
  TextBuffer = AllocateBlock(CapacityBytes);
  std::memcpy(TextBuffer, text, length + 1);
  return *this;
}

void Estring::AppendBytes(const char* bytes, uint32_t count) {
  uint32_t length = Length();
  uint32_t total = length + count;
  if (total + 1 > CapacityBytes) {
    // Fill the new block before the old one is released: the added bytes
    // may be this string's own text.
    uint32_t capacity = 2 * total + 1;
    char* block = AllocateBlock(capacity);
    std::memcpy(block, TextBuffer, length);
    std::memcpy(block + length, bytes, count);
    ReleaseHeap();
    TextBuffer = block;
    CapacityBytes = capacity;
  } else {
    std::memmove(TextBuffer + length, bytes, count);
  }
  TextBuffer[total] = '\0';
}

Estring& Estring::operator+=(const Estring& other) {
  AppendBytes(other.TextBuffer, other.Length());
  return *this;
}

Estring& Estring::operator+=(const char* text) {
  if (text != nullptr) AppendBytes(text, MeasureText(text));
  return *this;
}

Estring& Estring::operator+=(char c) {
  uint32_t length = Length();
  if (length + 2 > CapacityBytes) Grow(2 * length + 1);
  TextBuffer[length] = c;
  TextBuffer[length + 1] = '\0';
  return *this;
}

namespace {

Estring Concatenate(const char* left, const char* right, uint32_t room) {
  Estring result = Estring::WithRoom(room);
  result += left;
  result += right;
  return result;
}

}  // namespace

Estring operator+(const char* left, const Estring& right) {
  left = OrEmpty(left);
  return Concatenate(left, right.TextBuffer,
                     MeasureText(left) + right.Length() + 1);
}

Estring operator+(const Estring& left, const char* right) {
  right = OrEmpty(right);
  return Concatenate(left.TextBuffer, right,
                     left.Length() + MeasureText(right) + 1);
}

Estring operator+(const Estring& left, const Estring& right) {
  return Concatenate(left.TextBuffer, right.TextBuffer,
                     left.Length() + right.Length());
}

int Estring::Compare(const char* text) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(TextBuffer);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(OrEmpty(text));
  while (true) {
    int difference = FoldCase(*a) - FoldCase(*b);
    if (difference != 0 || *a == '\0') return difference;
    ++a;
    ++b;
  }
}

int Estring::operator==(const Estring& o) const { return Compare(o.TextBuffer) == 0; }
int Estring::operator!=(const Estring& o) const { return Compare(o.TextBuffer) != 0; }
int Estring::operator<(const Estring& o) const { return Compare(o.TextBuffer) < 0; }
int Estring::operator>(const Estring& o) const { return Compare(o.TextBuffer) > 0; }
int Estring::operator<=(const Estring& o) const { return Compare(o.TextBuffer) <= 0; }
int Estring::operator>=(const Estring& o) const { return Compare(o.TextBuffer) >= 0; }
int Estring::operator==(const char* t) const { return Compare(t) == 0; }
int Estring::operator!=(const char* t) const { return Compare(t) != 0; }
int Estring::operator<(const char* t) const { return Compare(t) < 0; }
int Estring::operator>(const char* t) const { return Compare(t) > 0; }
int Estring::operator<=(const char* t) const { return Compare(t) <= 0; }
int Estring::operator>=(const char* t) const { return Compare(t) >= 0; }

uint32_t Estring::Length() const { return MeasureText(TextBuffer); }

// A negative index, taken as unsigned, lies past the end like any other
// index out of range and reaches the last byte.
char& Estring::operator[](int32_t index) {
  uint32_t position = static_cast<uint32_t>(index);
  return TextBuffer[position < CapacityBytes ? position : CapacityBytes - 1];
}

char Estring::operator[](int32_t index) const {
  uint32_t position = static_cast<uint32_t>(index);
  return TextBuffer[position < CapacityBytes ? position : CapacityBytes - 1];
}

int32_t Estring::Find(char c) const {
  if (c == '\0') return -1;
  const char* found = std::strchr(TextBuffer, c);
  return found == nullptr ? -1 : static_cast<int32_t>(found - TextBuffer);
}

int32_t Estring::FindLast(char c) const {
  if (c == '\0') return -1;
  const char* found = std::strrchr(TextBuffer, c);
  return found == nullptr ? -1 : static_cast<int32_t>(found - TextBuffer);
}

Estring Estring::Left(int32_t n) const {
  int64_t length = Length();
  int64_t count = n > length ? length : n;
  if (count < 0) count = 0;
  Estring result = WithRoom(static_cast<uint32_t>(count));
  result.AppendBytes(TextBuffer, static_cast<uint32_t>(count));
  return result;
}

Estring Estring::Mid(uint32_t pos, uint32_t count) const {
  uint32_t length = Length();
  if (pos > length) pos = length;
  if (count == 0 || count > length - pos) count = length - pos;
  Estring result = WithRoom(count);
  result.AppendBytes(TextBuffer + pos, count);
  return result;
}

Estring Estring::Right(uint32_t n) const {
  uint32_t length = Length();
  if (n > length) n = length;
  return Estring(TextBuffer + length - n);
}

Estring Estring::TrimLeft() const {
  Estring result(*this);
  const char* first = result.TextBuffer;
  while (IsAsciiWhiteSpace(*first)) ++first;
  std::memmove(result.TextBuffer, first, MeasureText(first) + 1);
  return result;
}

Estring Estring::TrimRight() const {
  Estring result(*this);
  uint32_t length = result.Length();
  while (length > 0 && IsAsciiWhiteSpace(result.TextBuffer[length - 1])) {
    result.TextBuffer[--length] = '\0';
  }
  return result;
}

Estring Estring::Trim() const { return TrimLeft().TrimRight(); }
