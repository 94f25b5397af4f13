/*
 * Keeps a zero-terminated byte text either in the object's own array or in one heap block; that
 * TextBuffer points at InlineBuffer is the only record of which. Blocks are requested through
 * TakeBlock and given back with std::free. Construction, joins and outgrown assignments go through
 * TakeHeap, which needs a string that owns no block, while appends go through Extend, which fills
 * the new block before it lets go of the old one. The length is not stored, so operations measure
 * the text. A lost part is recorded in TruncatedText, which is carried along with the text.
 */
#include "text/estring.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/ascii.h"

namespace {

void* HeapBlock(size_t bytes) { return std::malloc(bytes); }

// Read at each block request, so a change applies from the next request on. It is shared by all
// strings and has no lock.
EstringBlockSource block_source = HeapBlock;

// A block of `wanted` bytes (cut to what Capacity can count, never below
// `needed`), else one of just `needed`; nullptr when not even that can be had.
char* TakeBlock(uint64_t wanted, uint64_t needed, uint32_t& capacity) {
  // Refused before the source is asked: a need of 2^32 bytes would become 0 in the 32-bit
  // capacity.
  if (needed > Estring::kMaxCapacity) return nullptr;
  // The minimum cannot fall below needed, because the check above has already bounded it.
  uint64_t size = std::min<uint64_t>(std::max(wanted, needed), Estring::kMaxCapacity);
  void* block = block_source(size);
  // A second try makes sense only if the first asked for headroom: a text of 30 asks for 61 bytes,
  // then for 31.
  if (block == nullptr && needed < size) {
    size = needed;
    block = block_source(size);
  }
  // The cast loses nothing, as size is at most kMaxCapacity. On failure capacity keeps its value.
  if (block != nullptr) capacity = static_cast<uint32_t>(size);
  return static_cast<char*>(block);
}

// Measured in full: a text longer than a string can hold must not pass for
// a short one.
uint64_t MeasureText(const char* text) { return std::strlen(text); }

// Concatenation and comparison take a text that callers never pass as null;
// should one slip through, it reads as the empty text like everywhere else.
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The result is unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
unsigned char FoldCase(unsigned char c) {
  return static_cast<unsigned char>(AsciiLower(static_cast<char>(c)));
}

}  // namespace

// Blocks already held are unaffected: they are released with std::free whichever source gave them.
EstringBlockSource SetEstringBlockSource(EstringBlockSource source) {
  EstringBlockSource previous = block_source;
  block_source = source;
  return previous;
}

Estring::Estring() { UseInline(); }

Estring::Estring(const char* text) {
  // Comes first so that each early return, and the destructor, finds a valid empty string.
  UseInline();
  if (text == nullptr) return;
  uint64_t length = MeasureText(text);
  // Length 20 plus its terminator fills the 21 inline bytes; length 21 asks for 43 and settles for
  // 22.
  if (length > kInlineCapacity - 1 && !TakeHeap(2 * length + 1, length + 1)) {
    TruncatedText = true;
    return;
  }
  std::memcpy(TextBuffer, text, length + 1);
}

Estring::Estring(const Estring& other) : Estring(other.TextBuffer) {
  // Or-ed in, since the delegated constructor may have set the mark for a loss of its own.
  TruncatedText |= other.TruncatedText;
}

Estring::Estring(Estring&& other) noexcept : TruncatedText(other.TruncatedText) {
  other.TruncatedText = false;
  if (other.OwnsHeap()) {
    TextBuffer = other.TextBuffer;
    CapacityBytes = other.CapacityBytes;
    // Makes the other drop the block without freeing it; otherwise both destructors would free the
    // same memory.
    other.UseInline();
  } else {
    UseInline();
    std::memcpy(InlineBuffer, other.InlineBuffer, kInlineCapacity);
  }
}

Estring::~Estring() { ReleaseHeap(); }

Estring Estring::WithRoom(uint32_t n) {
  Estring result;
  if (n > kInlineCapacity - 1) {
    // For n = UINT32_MAX the 64-bit sum is 2^32 and is cut to 2^32 - 1. A refused block sets no
    // mark, since no text is lost.
    uint64_t room = std::min<uint64_t>(uint64_t{n} + 1, kMaxCapacity);
    if (result.TakeHeap(room, room)) result.TextBuffer[0] = '\0';
  }
  return result;
}

Estring Estring::FromNumber(int64_t value) {
  Estring result;
  // The longest value, INT64_MIN, has 20 characters and with its terminator exactly fills the
  // inline buffer.
  std::snprintf(result.InlineBuffer, kInlineCapacity, "%" PRId64, value);
  return result;
}

void Estring::UseInline() {
  TextBuffer = InlineBuffer;
  CapacityBytes = kInlineCapacity;
  InlineBuffer[0] = '\0';
}

// Overwrites TextBuffer without freeing it, so the caller must own no block. The new block holds
// no terminator until the caller writes one.
bool Estring::TakeHeap(uint64_t wanted, uint64_t needed) {
  uint32_t capacity = 0;
  char* block = TakeBlock(wanted, needed, capacity);
  if (block == nullptr) return false;
  TextBuffer = block;
  CapacityBytes = capacity;
  return true;
}

void Estring::ReleaseHeap() {
  // Leaves TextBuffer dangling; a caller that lives on must repoint it at once or the block is
  // freed twice.
  if (OwnsHeap()) std::free(TextBuffer);
}

// Self-assignment is safe: the text assignment moves overlapping bytes.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
Estring& Estring::operator=(const Estring& other) {
  bool truncated = other.TruncatedText;  // other may be this string
  *this = other.TextBuffer;
  // The text assignment has reset the mark, so the source's own loss is added afterwards.
  TruncatedText |= truncated;
  return *this;
}

Estring& Estring::operator=(const char* text) {
  TruncatedText = false;
  if (text == nullptr) {
    TextBuffer[0] = '\0';
    return *this;
  }
  uint64_t length = MeasureText(text);
  // A text that fits reuses the buffer whatever its size, which is why capacity never shrinks
  // here.
  if (length + 1 <= CapacityBytes) {
    // The source may lie inside this buffer (self-assignment, a suffix).
    std::memmove(TextBuffer, text, length + 1);
    return *this;
  }
  // Tested before the release, so a text that is too long empties the string but keeps its block.
  if (length > kMaxLength) {
    TextBuffer[0] = '\0';
    TruncatedText = true;
    return *this;
  }
  // A text that does not fit cannot lie inside this buffer.
  ReleaseHeap();
  // If TakeHeap fails below, the string is already a valid empty inline one.
  UseInline();
  // Length 21 gives 273 / 10 + 1 = 28 bytes. The product is taken in 64 bits.
  if (!TakeHeap((length * 13) / 10 + 1, length + 1)) {
    TruncatedText = true;
    return *this;
  }
  std::memcpy(TextBuffer, text, length + 1);
  return *this;
}

void Estring::Extend(const char* bytes, uint64_t count, uint32_t length, uint64_t wanted) {
  // A 64-bit sum: 3 + (2^32 - 3) stays 2^32 instead of wrapping to 0 and seeming to fit.
  uint64_t total = length + count;
  if (total + 1 > CapacityBytes) {
    // Fill the new block before the old one is released: the added bytes
    // may be this string's own text.
    uint32_t capacity = 0;
    char* block = TakeBlock(wanted, total + 1, capacity);
    if (block == nullptr) {
      // Nothing has been written yet, so the old text and block stay as they were.
      TruncatedText = true;
      return;
    }
    std::memcpy(block, TextBuffer, length);
    std::memcpy(block + length, bytes, count);
    ReleaseHeap();
    TextBuffer = block;
    CapacityBytes = capacity;
  } else {
    std::memmove(TextBuffer + length, bytes, count);
  }
  // Written last: when a string is appended to itself, the copy overwrites the old terminator at
  // position length.
  TextBuffer[total] = '\0';
}

void Estring::AppendBytes(const char* bytes, uint64_t count, uint32_t length) {
  Extend(bytes, count, length, 2 * (length + count) + 1);
}

Estring& Estring::operator+=(const Estring& other) {
  bool truncated = other.TruncatedText;
  AppendBytes(other.TextBuffer, other.Length(), Length());
  TruncatedText |= truncated;
  return *this;
}

Estring& Estring::operator+=(const char* text) {
  if (text != nullptr) AppendBytes(text, MeasureText(text), Length());
  return *this;
}

// The rule doubles the length before the append, not after it.
Estring& Estring::operator+=(char c) {
  uint32_t length = Length();
  Extend(&c, 1, length, 2 * uint64_t{length} + 1);
  return *this;
}

Estring& Estring::Append(const char* bytes, uint32_t count, uint32_t length) {
  // Only one byte is looked at, so the check costs the same for any text length. The bound is
  // tested first to keep the read inside the buffer.
  if (length >= CapacityBytes || TextBuffer[length] != '\0') length = Length();
  AppendBytes(bytes, count, length);
  return *this;
}

// room follows the reserve rule; the text itself needs the combined length
// and its terminator.
Estring Estring::Join(Side left, Side right, uint64_t room, bool truncated) {
  Estring result;
  uint64_t total = left.Length + right.Length;
  // Both callers' rules give a room of at least total, so staying inline means that the text fits.
  // The sides are only read, so both may be the same string.
  if (room > kInlineCapacity - 1 && !result.TakeHeap(room + 1, total + 1)) {
    result.TruncatedText = true;
    return result;
  }
  std::memcpy(result.TextBuffer, left.Bytes, left.Length);
  std::memcpy(result.TextBuffer + left.Length, right.Bytes, right.Length);
  result.TextBuffer[total] = '\0';
  result.TruncatedText = truncated;
  return result;
}

// With a plain text on one side the room is one more than the length: 4 + 15 stays inline, 5 + 15
// asks for 22 bytes.
Estring operator+(const char* left, const Estring& right) {
  left = OrEmpty(left);
  uint64_t left_length = MeasureText(left);
  uint64_t right_length = right.Length();
  return Estring::Join({left, left_length}, {right.TextBuffer, right_length},
                       left_length + right_length + 1, right.TruncatedText);
}

Estring operator+(const Estring& left, const char* right) {
  right = OrEmpty(right);
  uint64_t left_length = left.Length();
  uint64_t right_length = MeasureText(right);
  return Estring::Join({left.TextBuffer, left_length}, {right, right_length},
                       left_length + right_length + 1, left.TruncatedText);
}

// No extra one here: a joined length of 20 stays inline and 21 asks for 22 bytes.
Estring operator+(const Estring& left, const Estring& right) {
  uint64_t left_length = left.Length();
  uint64_t right_length = right.Length();
  return Estring::Join({left.TextBuffer, left_length}, {right.TextBuffer, right_length},
                       left_length + right_length, left.TruncatedText || right.TruncatedText);
}

int Estring::Compare(const char* text) const {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(TextBuffer);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(OrEmpty(text));
  while (true) {
    int difference = FoldCase(*a) - FoldCase(*b);
    // If one text ends first, its terminator differs from the other's byte, so neither is read
    // past its end.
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

bool ExactlyEqual(const Estring& left, const Estring& right) {
  return std::strcmp(left.Text(), right.Text()) == 0;
}

Estring AsciiLowered(const Estring& text) {
  Estring lowered = text;
  for (int32_t i = 0; i < static_cast<int32_t>(lowered.Length()); ++i) {
    lowered[i] = AsciiLower(lowered[i]);
  }
  return lowered;
}

// A string's own text never exceeds kMaxLength, so its length fits.
uint32_t Estring::Length() const { return static_cast<uint32_t>(std::strlen(TextBuffer)); }

// A negative index, taken as unsigned, lies past the end like any other
// index out of range and reaches the last byte.
char& Estring::operator[](int32_t index) {
  uint32_t position = static_cast<uint32_t>(index);
  // Index -1 becomes 4294967295 and is cut to the last byte. Capacity is at least 21, so the
  // subtraction cannot wrap.
  return TextBuffer[position < CapacityBytes ? position : CapacityBytes - 1];
}

char Estring::operator[](int32_t index) const {
  uint32_t position = static_cast<uint32_t>(index);
  return TextBuffer[position < CapacityBytes ? position : CapacityBytes - 1];
}

int32_t Estring::Find(char c) const {
  // strchr would otherwise find the terminator and return the length.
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
  // Compared in 64 bits, so a negative n stays negative until it is raised to 0.
  int64_t count = n > length ? length : n;
  if (count < 0) count = 0;
  // Reserved first so that the append does not grow: 21 characters take 22 bytes, not 43.
  Estring result = WithRoom(static_cast<uint32_t>(count));
  result.AppendBytes(TextBuffer, static_cast<uint64_t>(count), 0);
  result.TruncatedText |= TruncatedText;
  return result;
}

Estring Estring::Mid(uint32_t pos, uint32_t count) const {
  uint32_t length = Length();
  // Must precede the next line, where length - pos would wrap for a pos past the end. Subtracting
  // also avoids pos + count, which could overflow.
  if (pos > length) pos = length;
  if (count == 0 || count > length - pos) count = length - pos;
  Estring result = WithRoom(count);
  result.AppendBytes(TextBuffer + pos, count, 0);
  result.TruncatedText |= TruncatedText;
  return result;
}

Estring Estring::Right(uint32_t n) const {
  uint32_t length = Length();
  if (n > length) n = length;
  // A suffix ends at the text's own terminator, so the constructor can take it, with the doubling
  // rule: 25 characters get 51 bytes.
  Estring result(TextBuffer + length - n);
  result.TruncatedText |= TruncatedText;
  return result;
}

Estring Estring::TrimLeft() const {
  Estring result(*this);
  const char* first = result.TextBuffer;
  while (IsAsciiWhiteSpace(*first)) ++first;
  // Source and target overlap in the same buffer; the + 1 moves the terminator too.
  std::memmove(result.TextBuffer, first, MeasureText(first) + 1);
  return result;
}

Estring Estring::TrimRight() const {
  Estring result(*this);
  uint32_t length = result.Length();
  // The length test comes first: a text of white space only reaches 0, and position -1 must not be
  // read.
  while (length > 0 && IsAsciiWhiteSpace(result.TextBuffer[length - 1])) {
    result.TextBuffer[--length] = '\0';
  }
  return result;
}

// TrimRight copies the left-trimmed text, which sets the size: 2 + 21 + 2 characters become 23,
// hence 47 bytes.
Estring Estring::Trim() const { return TrimLeft().TrimRight(); }
