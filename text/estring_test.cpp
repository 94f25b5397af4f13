/*
 * Runs the string type through tables of cases that state the exact text and, where sizing
 * matters, the exact capacity the rules give. Small helpers pass strings by value and rely on
 * moves, which keep a block and its size, so the capacity seen is that of the operation under
 * test. For the limits, BlockSource replaces malloc, refuses blocks above a set size and logs the
 * requests, while MappedText supplies texts of more than 4 GiB from one repeated chunk. The block
 * source is shared by all strings, so each replacement lasts only for the scope of its BlockSource
 * object.
 */
#include "text/estring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// One integer could mean "room for n" or "the number n"; only the named
// factories may say which.
static_assert(!std::is_constructible<Estring, int>::value, "int");
// A deleted constructor counts as not constructible, so these checks hold as long as the deleted
// template wins for integer arguments.
static_assert(!std::is_constructible<Estring, uint32_t>::value, "uint32_t");
static_assert(!std::is_constructible<Estring, int64_t>::value, "int64_t");
// char is an integral type too, so a single character cannot become a string by way of this
// constructor.
static_assert(!std::is_constructible<Estring, char>::value, "char");
// Convertibility is a separate question from construction: it covers passing an int where an
// Estring parameter is expected.
static_assert(!std::is_convertible<int, Estring>::value, "implicit int");
static_assert(std::is_same<decltype(Estring::WithRoom(20u)), Estring>::value, "WithRoom");
static_assert(std::is_same<decltype(Estring::FromNumber(0)), Estring>::value, "FromNumber");
// The counterpart: the deleted template must not take the text constructor away.
static_assert(std::is_constructible<Estring, const char*>::value, "text");

// Round brackets matter: with braces std::string would read the two values as a list of
// characters.
std::string Chars(size_t n, char c = 'x') { return std::string(n, c); }

// The target is taken by value, so the caller's string is left alone. Returning the parameter
// moves it, which keeps the assigned block: 21 characters stay at 28 bytes, where a copy would
// have 43.
Estring Assigned(Estring target, const char* text) {
  target = text;
  return target;
}

Estring Assigned(Estring target, const std::string& text) {
  // The move passes the block on, so a chain such as 21 then 30 tests one string growing from 28
  // to 40 bytes.
  return Assigned(std::move(target), text.c_str());
}

// As with Assigned, the result is moved out and shows the capacity the append left behind.
Estring Appended(Estring target, const char* text) {
  target += text;
  return target;
}

Estring Appended(Estring target, const std::string& text) {
  return Appended(std::move(target), text.c_str());
}

Estring AppendedChar(Estring target, char c) {
  target += c;
  return target;
}

// One way of making a string and what it must hold. The function runs inside the test, so a
// failure is reported under the case's name.
struct SizingCase {
  const char* name;
  Estring (*make)();
  std::string text;
  uint32_t capacity;
};

// Capacities worked from the rules: text of 21 gives 2 * 21 + 1 = 43; assigning 30 gives 390 / 10
// + 1 = 40; one character onto 20 gives 2 * 20 + 1 = 41, where a one-character text would give 2 *
// 21 + 1 = 43. TrimRight of "abc" and 20 spaces keeps the size of its 23-character copy, 47.
const SizingCase kSizingCases[] = {
    {"null text", [] { return Estring(static_cast<const char*>(nullptr)); }, "", 21},
    {"empty text", [] { return Estring(""); }, "", 21},
    {"default", [] { return Estring(); }, "", 21},
    {"room 0", [] { return Estring::WithRoom(0); }, "", 21},
    {"room 20", [] { return Estring::WithRoom(20); }, "", 21},
    {"room 21", [] { return Estring::WithRoom(21); }, "", 22},
    {"text of 20", [] { return Estring(Chars(20).c_str()); }, Chars(20), 21},
    {"text of 21", [] { return Estring(Chars(21).c_str()); }, Chars(21), 43},
    {"copy of 21",
     [] {
       Estring s(Chars(21).c_str());
       // The copy is spelled out, since returning s itself would move it and prove nothing about
       // copying.
       return Estring(s);
     },
     Chars(21), 43},
    {"copy sized by length, not capacity",
     [] {
       // Has 101 bytes of room, none of which the copy inherits: it measures "abc" and stays
       // inline.
       Estring s = Estring::WithRoom(100);
       s += "abc";
       return Estring(s);
     },
     "abc", 21},
    {"assign 21 to inline", [] { return Assigned(Estring(), Chars(21)); }, Chars(21), 28},
    {"assign 21 then 30", [] { return Assigned(Assigned(Estring(), Chars(21)), Chars(30)); },
     Chars(30), 40},
    {"assign 21, 30, then 3",
     [] { return Assigned(Assigned(Assigned(Estring(), Chars(21)), Chars(30)), "abc"); }, "abc",
     40},
    {"assign a temporary of 21",
     [] {
       Estring s;
       // The class has no move assignment, so the temporary's 43-byte block is not taken over; the
       // assignment rule gives 28.
       s = Estring(Chars(21).c_str());
       return s;
     },
     Chars(21), 28},
    {"assign an Estring of 21",
     [] {
       Estring source(Chars(21).c_str());
       Estring s;
       // Same size as with the temporary: the source's capacity of 43 plays no part.
       s = source;
       return s;
     },
     Chars(21), 28},
    {"assign null to heap string",
     [] {
       Estring s = Assigned(Estring(), Chars(30));
       // Null empties the text but keeps the 40-byte block from the earlier assignment.
       s = static_cast<const char*>(nullptr);
       return s;
     },
     "", 40},
    {"assign null to inline string",
     [] {
       Estring s("abc");
       s = static_cast<const char*>(nullptr);
       return s;
     },
     "", 21},
    {"append 3 + 18", [] { return Appended(Estring("abc"), Chars(18)); }, "abc" + Chars(18), 43},
    {"append 3 + 17", [] { return Appended(Estring("abc"), Chars(17)); }, "abc" + Chars(17), 21},
    {"append Estring 3 + 18",
     [] {
       Estring s("abc");
       // The added text is itself inline; the new length of 21 alone decides the block, 2 * 21 +
       // 1.
       s += Estring(Chars(18).c_str());
       return s;
     },
     "abc" + Chars(18), 43},
    {"append within a heap block", [] { return Appended(Estring(Chars(21).c_str()), Chars(21)); },
     Chars(42), 43},
    {"append null",
     [] {
       Estring s("abc");
       s += static_cast<const char*>(nullptr);
       return s;
     },
     "abc", 21},
    {"append empty", [] { return Appended(Estring("abc"), ""); }, "abc", 21},
    {"char onto 19", [] { return AppendedChar(Estring(Chars(19).c_str()), 'y'); }, Chars(19) + "y",
     21},
    {"char onto 20", [] { return AppendedChar(Estring(Chars(20).c_str()), 'y'); }, Chars(20) + "y",
     41},
    {"zero byte onto 3", [] { return AppendedChar(Estring("abc"), '\0'); }, "abc", 21},
    {"zero byte onto 20 still grows", [] { return AppendedChar(Estring(Chars(20).c_str()), '\0'); },
     Chars(20), 41},
    {"text + Estring, 19", [] { return "abcd" + Estring(Chars(15).c_str()); }, "abcd" + Chars(15),
     21},
    {"text + Estring, 20", [] { return "abcde" + Estring(Chars(15).c_str()); }, "abcde" + Chars(15),
     22},
    {"Estring + text, 19", [] { return Estring(Chars(15).c_str()) + "abcd"; }, Chars(15) + "abcd",
     21},
    {"Estring + text, 20", [] { return Estring(Chars(15).c_str()) + "abcde"; }, Chars(15) + "abcde",
     22},
    {"Estring + Estring, 20", [] { return Estring(Chars(15).c_str()) + Estring("abcde"); },
     Chars(15) + "abcde", 21},
    {"Estring + Estring, 21", [] { return Estring(Chars(15).c_str()) + Estring("abcdef"); },
     Chars(15) + "abcdef", 22},
    {"Estring + Estring, long",
     [] { return Estring(Chars(30).c_str()) + Estring(Chars(30, 'y').c_str()); },
     Chars(30) + Chars(30, 'y'), 61},
    {"Left of 21 uses the reserve rule", [] { return Estring(Chars(30).c_str()).Left(21); },
     Chars(21), 22},
    {"Mid of 25 uses the reserve rule", [] { return Estring(Chars(30).c_str()).Mid(5, 0); },
     Chars(25), 26},
    {"Right of 25 uses the doubling rule", [] { return Estring(Chars(30).c_str()).Right(25); },
     Chars(25), 51},
    {"TrimRight keeps the untrimmed size",
     [] { return Estring(("abc" + Chars(20, ' ')).c_str()).TrimRight(); }, "abc", 47},
    {"Trim sized as a copy of the left-trimmed text",
     [] { return Estring(("  " + Chars(21) + "  ").c_str()).Trim(); }, Chars(21), 47},
    {"FromNumber", [] { return Estring::FromNumber(INT64_MIN); }, "-9223372036854775808", 21},
};

TEST(EstringTest, SizingRules) {
  for (const SizingCase& c : kSizingCases) {
    Estring s = c.make();
    // The expected side is a std::string, so this compares characters and not addresses.
    EXPECT_EQ(c.text, s.Text()) << c.name;
    EXPECT_EQ(c.text.size(), s.Length()) << c.name;
    EXPECT_EQ(c.capacity, s.Capacity()) << c.name;
  }
}

TEST(EstringTest, NullTextReadsAsTheEmptyText) {
  const char* null_text = nullptr;
  Estring abc("abc");
  // The operators return int, hence the expected 1 and 0.
  EXPECT_EQ(1, Estring("") == null_text);
  EXPECT_EQ(1, abc > null_text);
  EXPECT_EQ(0, abc == null_text);
  EXPECT_STREQ("abc", (abc + null_text).Text());
  // Null on the left reaches a different operator than null on the right, so both are tried.
  EXPECT_STREQ("abc", (null_text + abc).Text());
}

TEST(EstringTest, HeapBlockIsKeptWhenTheTextShrinks) {
  Estring s(Chars(30).c_str());
  // An unchanged address at the end shows that no operation in between moved the text.
  const char* block = s.Text();
  s = "a";
  s += "b";
  s += 'c';
  EXPECT_STREQ("abc", s.Text());
  EXPECT_EQ(block, s.Text());
  // Still 2 * 30 + 1 from the construction, though the text now has 3 characters.
  EXPECT_EQ(61u, s.Capacity());
}

TEST(EstringTest, CopiesAreDeep) {
  Estring original(Chars(25).c_str());
  Estring copy(original);
  // Each copy is changed at a different place, so a shared buffer would show in the original.
  copy[0] = 'y';
  Estring assigned;
  assigned = original;
  assigned[1] = 'z';
  EXPECT_EQ(Chars(25), original.Text());
  // Both sides are character pointers, so this compares addresses.
  EXPECT_NE(original.Text(), copy.Text());
  EXPECT_NE(original.Text(), assigned.Text());
}

TEST(EstringTest, MoveTakesOverTheBlockAndLeavesTheSourceEmpty) {
  Estring source(Chars(21).c_str());
  const char* block = source.Text();
  Estring target(std::move(source));
  // The same address and the full 43 bytes mean that the block changed hands without being copied.
  EXPECT_EQ(block, target.Text());
  EXPECT_EQ(43u, target.Capacity());
  EXPECT_STREQ("", source.Text());  // NOLINT: the moved-from state is documented
  EXPECT_EQ(21u, source.Capacity());

  // A short text has no block to hand over; its bytes are copied into the target's own buffer.
  Estring inline_source("short");
  Estring inline_target(std::move(inline_source));
  EXPECT_STREQ("short", inline_target.Text());
  EXPECT_EQ(21u, inline_target.Capacity());
}

TEST(EstringTest, FromNumberWritesDecimalText) {
  // INT64_MIN gives 20 characters, the most the inline buffer can hold with a terminator.
  // 3221225472 lies above INT32_MAX and would turn negative if cut to a signed 32-bit number.
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {7, "7"},
      {INT32_MIN, "-2147483648"},
      {INT32_MAX, "2147483647"},
      {3221225472, "3221225472"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    Estring s = Estring::FromNumber(c.value);
    EXPECT_STREQ(c.text, s.Text()) << c.value;
    EXPECT_EQ(21u, s.Capacity()) << c.value;
  }
}

// Sign of the ordering between left and right: -1, 0 or 1.
struct OrderCase {
  std::string left;
  std::string right;
  int order;
};

// The signs pin the direction of folding. '_' is 0x5F, between 'Z' and 'a', and sorts before "A"
// only because 'A' is compared as 'a', 0x61; folding to upper case would reverse it. "{" is 0x7B
// and follows 'Z' as 0x7A. "\x80" after "a" needs unsigned bytes, and "\xC4" against "\xE4" shows
// that no byte outside ASCII is folded.
const OrderCase kOrderCases[] = {
    {"ABC", "abc", 0},     {"HTTP", "http", 0},     {"Content-Length", "content-length", 0},
    {"abc", "abd", -1},    {"abc", "ab", 1},        {"", "", 0},
    {"x", "", 1},          {"", "x", -1},           {"_", "A", -1},
    {"_", "a", -1},        {"Z", "a", 1},           {"[", "a", -1},
    {"\\", "A", -1},       {"]", "z", -1},          {"^", "Z", -1},
    {"`", "A", -1},        {"@", "`", -1},          {"{", "Z", 1},
    {"\xC4", "\xE4", -1},  {"\xE4", "\xC4", 1},     {"\x80", "a", 1},
    {"a\xFF", "A\xFF", 0}, {"\"ab\"", "\"ab\"", 0}, {"\"ab\"", "\"AB\"", 0},
};

TEST(EstringTest, ComparisonsIgnoreAsciiCaseOnly) {
  for (const OrderCase& c : kOrderCases) {
    std::string tag = "'" + c.left + "' vs '" + c.right + "'";
    Estring left(c.left.c_str());
    Estring right(c.right.c_str());
    // The same right side again as a plain text, for the second set of operators.
    const char* text = c.right.c_str();
    // A bool is compared with an int here, so the operators must return exactly 0 or 1, not just
    // something nonzero.
    EXPECT_EQ(c.order == 0, left == right) << tag;
    EXPECT_EQ(c.order != 0, left != right) << tag;
    EXPECT_EQ(c.order < 0, left < right) << tag;
    EXPECT_EQ(c.order > 0, left > right) << tag;
    EXPECT_EQ(c.order <= 0, left <= right) << tag;
    EXPECT_EQ(c.order >= 0, left >= right) << tag;
    EXPECT_EQ(c.order == 0, left == text) << tag;
    EXPECT_EQ(c.order != 0, left != text) << tag;
    EXPECT_EQ(c.order < 0, left < text) << tag;
    EXPECT_EQ(c.order > 0, left > text) << tag;
    EXPECT_EQ(c.order <= 0, left <= text) << tag;
    EXPECT_EQ(c.order >= 0, left >= text) << tag;
  }
}

TEST(EstringTest, ExactlyEqualTellsLetterCaseApart) {
  for (const OrderCase& c : kOrderCases) {
    // std::string equality serves as the reference. "ABC" and "abc", equal in the table above,
    // must differ here.
    EXPECT_EQ(c.left == c.right, ExactlyEqual(c.left.c_str(), c.right.c_str()))
        << "'" << c.left << "' vs '" << c.right << "'";
  }
}

TEST(EstringTest, SubstringsAtTheirBounds) {
  // Constant, so the substring operations must be callable on a string that may not change.
  const Estring abcd("abcd");
  // Mid(10, 2) is first brought to position 4, where no characters are left. In the FindLast case
  // an absent '/' gives -1, plus 1 is 0, and Mid(0, 0) is the whole text: taking what follows the
  // last slash works without a test for its absence.
  const struct {
    const char* name;
    Estring result;
    const char* text;
  } cases[] = {
      {"Left(-5)", abcd.Left(-5), ""},
      {"Left(0)", abcd.Left(0), ""},
      {"Left(2)", abcd.Left(2), "ab"},
      {"Left(4)", abcd.Left(4), "abcd"},
      {"Left(100)", abcd.Left(100), "abcd"},
      {"Left(INT32_MIN)", abcd.Left(INT32_MIN), ""},
      {"Mid(0, 0)", abcd.Mid(0, 0), "abcd"},
      {"Mid(1, 0)", abcd.Mid(1, 0), "bcd"},
      {"Mid(1, 2)", abcd.Mid(1, 2), "bc"},
      {"Mid(1, 3)", abcd.Mid(1, 3), "bcd"},
      {"Mid(1, 100)", abcd.Mid(1, 100), "bcd"},
      {"Mid(3, 1)", abcd.Mid(3, 1), "d"},
      {"Mid(4, 0)", abcd.Mid(4, 0), ""},
      {"Mid(10, 0)", abcd.Mid(10, 0), ""},
      {"Mid(10, 2)", abcd.Mid(10, 2), ""},
      {"Mid(UINT32_MAX, UINT32_MAX)", abcd.Mid(UINT32_MAX, UINT32_MAX), ""},
      {"Mid(-1 + 1, 0)", abcd.Mid(static_cast<uint32_t>(abcd.FindLast('/') + 1), 0), "abcd"},
      {"Right(0)", abcd.Right(0), ""},
      {"Right(2)", abcd.Right(2), "cd"},
      {"Right(4)", abcd.Right(4), "abcd"},
      {"Right(10)", abcd.Right(10), "abcd"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.text, c.result.Text()) << c.name;
  }
  // Checked once after all cases: none of them may have touched the source.
  EXPECT_STREQ("abcd", abcd.Text());
}

TEST(EstringTest, FindAndFindLast) {
  // Searching respects letter case although comparison does not: 'a' is not found in "A". A search
  // for the zero byte gives -1 even though each text ends in one.
  const struct {
    const char* text;
    char c;
    int32_t first;
    int32_t last;
  } cases[] = {
      {"a/b/c", '/', 1, 3},   {"a/b/c", 'a', 0, 0},         {"a/b/c", 'c', 4, 4},
      {"a/b/c", 'x', -1, -1}, {"a/b/c", '\0', -1, -1},      {"", '/', -1, -1},
      {"", '\0', -1, -1},     {"x\xE4y\xE4", '\xE4', 1, 3}, {"A", 'a', -1, -1},
  };
  for (const auto& c : cases) {
    Estring s(c.text);
    // The character is printed as a number, so the zero byte and bytes above ASCII can be read in
    // a failure message.
    EXPECT_EQ(c.first, s.Find(c.c)) << c.text << " / " << int{c.c};
    EXPECT_EQ(c.last, s.FindLast(c.c)) << c.text << " / " << int{c.c};
  }
}

TEST(EstringTest, TrimsRemoveExactlyTheWhiteSpaceBytes) {
  // 0x08 and 0x0E lie just outside the range 0x09..0x0D, and 0x1F just below the space, so a range
  // off by one shows. A text of white space only must come out empty from each side.
  const struct {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  } cases[] = {
      {"\t x \r\n", "x \r\n", "\t x", "x"},
      {"\t\n\v\f\r ", "", "", ""},
      {"", "", "", ""},
      {"x", "x", "x", "x"},
      {" a b ", "a b ", " a b", "a b"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
      {"\x1Fx\x1F", "\x1Fx\x1F", "\x1Fx\x1F", "\x1Fx\x1F"},
      {"\x08x\x0E", "\x08x\x0E", "\x08x\x0E", "\x08x\x0E"},
  };
  for (const auto& c : cases) {
    Estring s(c.text);
    EXPECT_STREQ(c.left, s.TrimLeft().Text()) << c.text;
    EXPECT_STREQ(c.right, s.TrimRight().Text()) << c.text;
    EXPECT_STREQ(c.both, s.Trim().Text()) << c.text;
    // Trimming returns a new string and must leave s as it was.
    EXPECT_STREQ(c.text, s.Text()) << c.text;
  }
}

TEST(EstringTest, EveryByteIsWhiteSpaceOnlyIfInTheSet) {
  // Starts at 1, as a zero byte would end the text. From 0x80 up the bytes are negative where char
  // is signed, which a careless range test would get wrong.
  for (int byte = 1; byte <= 0xFF; ++byte) {
    bool white = byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
    std::string edge(1, static_cast<char>(byte));
    std::string text = edge + "x" + edge;
    Estring s(text.c_str());
    // The "x" in the middle stops each trim, so one text shows both edges on their own.
    EXPECT_EQ(white ? "x" : text, s.Trim().Text()) << "byte " << byte;
    EXPECT_EQ(white ? "x" + edge : text, s.TrimLeft().Text()) << "byte " << byte;
    EXPECT_EQ(white ? edge + "x" : text, s.TrimRight().Text()) << "byte " << byte;
  }
}

TEST(EstringTest, IndexOperatorStaysInsideTheBuffer) {
  Estring inline_text("abcdef");
  // Addresses are compared, which shows the exact byte reached even when it lies behind the text.
  EXPECT_EQ(inline_text.Text() + 5, &inline_text[5]);
  EXPECT_EQ(inline_text.Text() + 20, &inline_text[20]);
  // Capacity is 21, so 20 is the last valid index and 21 is the first to be cut back to it.
  EXPECT_EQ(inline_text.Text() + 20, &inline_text[21]);
  EXPECT_EQ(inline_text.Text() + 20, &inline_text[1000]);
  EXPECT_EQ(inline_text.Text() + 20, &inline_text[INT32_MAX]);

  Estring heap_text(Chars(21).c_str());
  EXPECT_EQ(heap_text.Text() + 41, &heap_text[41]);
  EXPECT_EQ(heap_text.Text() + 42, &heap_text[42]);
  // The block has 2 * 21 + 1 = 43 bytes, so index 43 falls back to 42.
  EXPECT_EQ(heap_text.Text() + 42, &heap_text[43]);

  // The constant reference selects the reading overload, which does its own range cut.
  const Estring& read_only = heap_text;
  // Byte 42 lies well behind the terminator at 21, so the write leaves the text alone and only
  // marks the byte that index 43 must reach.
  heap_text[42] = 'q';
  EXPECT_EQ('q', read_only[43]);
  EXPECT_EQ('x', read_only[20]);
}

TEST(EstringTest, ZeroByteWrittenThroughIndexShortensTheText) {
  Estring s("abcdef");
  s[3] = '\0';
  EXPECT_STREQ("abc", s.Text());
  EXPECT_EQ(3u, s.Length());
  s[10] = 'z';  // behind the terminator: reachable, not part of the text
  EXPECT_STREQ("abc", s.Text());
  // The append measures again, starts at 3 and puts its terminator at 5, over the old "f", so
  // nothing of the former tail comes back.
  s += "de";
  EXPECT_STREQ("abcde", s.Text());
}

// The operations below read from the string's own buffer while they write
// it; run under AddressSanitizer they show any read of a released block.
TEST(EstringTest, AppendingItselfInline) {
  Estring s("abc");
  s += s;
  EXPECT_STREQ("abcabc", s.Text());
  EXPECT_EQ(21u, s.Capacity());
  // At this point the suffix from 4 is "bc"; it is read from the same buffer that receives it at
  // position 6.
  s += s.Text() + 4;
  EXPECT_STREQ("abcabcbc", s.Text());
}

TEST(EstringTest, AppendingItselfWhileMovingToTheHeap) {
  Estring s(Chars(15).c_str());
  // 30 characters leave the inline buffer for a block of 2 * 30 + 1 bytes; the source text is the
  // inline buffer being left.
  s += s;
  EXPECT_EQ(Chars(30), s.Text());
  EXPECT_EQ(61u, s.Capacity());
}

TEST(EstringTest, AppendingItselfOnTheHeap) {
  // The same steps are done on a std::string as reference. The "abc" at the front makes a shifted
  // copy visible, which a text of equal letters would hide.
  std::string mirror = "abc" + Chars(18);
  Estring s(mirror.c_str());  // 21 characters, capacity 43
  s += s;                     // 42 characters still fit the block
  mirror += mirror;
  EXPECT_EQ(mirror, s.Text());
  EXPECT_EQ(43u, s.Capacity());

  s += s.Text() + 10;  // a suffix of itself: a new block, filled from the old
  mirror += mirror.substr(10);
  EXPECT_EQ(mirror, s.Text());
  // 42 characters plus a suffix of 32 make 74, and 2 * 74 + 1 = 149.
  EXPECT_EQ(149u, s.Capacity());

  s += s;  // 148 characters fill the block exactly
  mirror += mirror;
  EXPECT_EQ(mirror, s.Text());
  // 148 characters and the terminator need exactly 149 bytes, the largest text that must not cause
  // a move.
  EXPECT_EQ(149u, s.Capacity());

  s += s.Text();
  mirror += mirror;
  EXPECT_EQ(mirror, s.Text());
  // Twice 148 is 296, and 2 * 296 + 1 = 593; this time the source comes in as a plain text.
  EXPECT_EQ(593u, s.Capacity());
}

TEST(EstringTest, AssigningItselfAndItsOwnSuffix) {
  Estring s(Chars(25).c_str());
  const char* block = s.Text();
  // A second name for s, so that the next line assigns the string to itself.
  Estring& same = s;
  s = same;
  EXPECT_EQ(Chars(25), s.Text());
  s = s.Text();
  EXPECT_EQ(Chars(25), s.Text());
  s[0] = 'a';
  s[1] = 'b';
  s = s.Text() + 1;  // overlapping move to the front
  // From "ab" and 23 letters the first character is gone: 24 remain, moved one place to the left.
  EXPECT_EQ("b" + Chars(23), s.Text());
  // None of the four assignments needed more room, so the block is still the first one.
  EXPECT_EQ(block, s.Text());

  Estring short_text("hello world");
  short_text = short_text.Text() + 6;
  EXPECT_STREQ("world", short_text.Text());
}

TEST(EstringTest, ConcatenatingItself) {
  Estring s(Chars(12).c_str());
  // Each of the three forms goes through a different operator, and each reads s twice while
  // writing only to the result.
  EXPECT_EQ(Chars(24), (s + s).Text());
  EXPECT_EQ(Chars(24), (s + s.Text()).Text());
  EXPECT_EQ(Chars(24), (s.Text() + s).Text());
}

// The known-length append: the same text and growth as +=, and a length
// that cannot be right is measured rather than trusted.
TEST(EstringTest, AppendWithAKnownLength) {
  // In "abc" position 1 holds 'b', not a terminator, and 1000 lies past the 21 bytes; both lengths
  // are discarded and 3 is measured. The entry with a zero byte gives its size of 3 explicitly,
  // since a std::string made from the literal alone would stop after "d".
  const struct {
    const char* name;
    const char* start;
    std::string bytes;
    uint32_t length;
    std::string text;
    uint32_t capacity;
  } cases[] = {
      {"inline", "abc", "defg", 3, "abcdefg", 21},
      {"to the heap by the append rule", "abc", Chars(18), 3, "abc" + Chars(18), 43},
      {"only count bytes are taken", "abc", "de", 3, "abcde", 21},
      {"nothing", "abc", "", 3, "abc", 21},
      {"a zero byte ends the text", "abc", std::string("d\0e", 3), 3, "abcd", 21},
      {"a length inside the text is measured", "abc", "de", 1, "abcde", 21},
      {"a length past the buffer is measured", "abc", "de", 1000, "abcde", 21},
  };
  for (const auto& c : cases) {
    Estring s(c.start);
    std::string bytes = c.bytes + "XYZ";  // behind count: must not be taken
    s.Append(bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.length);
    EXPECT_EQ(c.text, s.Text()) << c.name;
    EXPECT_EQ(c.capacity, s.Capacity()) << c.name;
  }

  Estring itself(Chars(15).c_str());
  // The source is the inline buffer that the string leaves during the call.
  itself.Append(itself.Text(), 15, 15);
  EXPECT_EQ(Chars(30), itself.Text());
  EXPECT_EQ(61u, itself.Capacity());
}

// A source of heap blocks for the lifetime of the object: it records every
// request and hands out blocks of at most `largest` bytes (none for 0).
class BlockSource {
 public:
  explicit BlockSource(uint64_t largest) {
    // The state is static because the block source is a plain function pointer and cannot carry an
    // object. A second BlockSource would therefore overwrite the limit and log of the first.
    largest_ = largest;
    requests_.clear();
    // Installed after the limit and log are set, so that no request meets the values of an earlier
    // object.
    previous_ = SetEstringBlockSource(Take);
  }
  ~BlockSource() { SetEstringBlockSource(previous_); }
  BlockSource(const BlockSource&) = delete;
  BlockSource& operator=(const BlockSource&) = delete;

  // The log outlives the object and is cleared when the next one is built.
  static const std::vector<uint64_t>& Requests() { return requests_; }

 private:
  static void* Take(size_t bytes) {
    // Refused requests are logged as well, which shows both the roomy attempt and the exact one
    // after it.
    requests_.push_back(bytes);
    // Must come from malloc, as the string gives the block back with std::free.
    return bytes <= largest_ ? std::malloc(bytes) : nullptr;
  }

  static uint64_t largest_;
  static std::vector<uint64_t> requests_;
  EstringBlockSource previous_;
};

uint64_t BlockSource::largest_ = 0;
std::vector<uint64_t> BlockSource::requests_;

// A read-only text of up to `longest` bytes 'x' that costs almost no memory:
// one 1 MiB block of 'x' mapped again and again, then a private copy of it
// holding the terminator. (The resident size counts every mapped page, but
// the pages are all the same.) Texts of gigabytes for the limits, without
// gigabytes of memory.
class MappedText {
 public:
  explicit MappedText(uint64_t longest) : longest_(longest) {
    // The extra chunk leaves room for the terminator even when longest is a whole number of
    // chunks: 1048576 bytes get two.
    size_t chunks = longest / kChunk + 1;
    size_ = chunks * kChunk;
    void* region =
        mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return;
    // Stored before the steps that can fail, so the destructor releases the range after a partial
    // setup too.
    base_ = static_cast<char*>(region);
    int file = memfd_create("x", MFD_CLOEXEC);
    if (file < 0) return;
    // Fill must come first: it gives the file its size, and touching a mapped page past the end of
    // a file raises a signal.
    ready_ = Fill(file) && Map(file, chunks);
    close(file);  // the mappings keep it
  }
  ~MappedText() {
    // One call covers the whole range, the chunks mapped into it included.
    if (base_ != nullptr) munmap(base_, size_);
  }
  MappedText(const MappedText&) = delete;
  MappedText& operator=(const MappedText&) = delete;

  // The constructor has no way to return a failure, so a test asks here before it uses a text.
  bool Ready() const { return ready_; }
  // A terminated text of n bytes 'x', n at most `longest`.
  const char* Of(uint64_t n) const { return base_ + (longest_ - n); }

 private:
  // A multiple of the usual page sizes, as a fixed mapping needs page-aligned addresses.
  static constexpr size_t kChunk = size_t{1} << 20;

  static bool Fill(int file) {
    // A new memory file is empty, so it is first given its length.
    if (ftruncate(file, kChunk) != 0) return false;
    // Shared, so that the letters written here end up in the file and are still there after the
    // unmapping.
    void* fill = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (fill == MAP_FAILED) return false;
    std::memset(fill, 'x', kChunk);
    munmap(fill, kChunk);
    return true;
  }

  bool Map(int file, size_t chunks) {
    // Leaves out the last chunk, which is mapped differently; with a single chunk the loop does
    // nothing.
    for (size_t i = 0; i + 1 < chunks; ++i) {
      void* at = base_ + i * kChunk;
      if (mmap(at, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, file, 0) == MAP_FAILED) {
        return false;
      }
    }
    // Private, so the zero byte written next goes to a copy of its page. In a shared mapping it
    // would appear in every chunk and cut all texts short.
    void* tail = mmap(base_ + (chunks - 1) * kChunk, kChunk, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_FIXED, file, 0);
    if (tail == MAP_FAILED) return false;
    // For 330382100 bytes, 315 full chunks cover 330301440, which puts the terminator at 80660 in
    // the last one.
    static_cast<char*>(tail)[longest_ % kChunk] = '\0';
    return true;
  }

  // Also the index of the only terminator: a text of n bytes simply starts n bytes before it, so
  // every length shares one mapping.
  uint64_t longest_;
  size_t size_ = 0;
  // Stays null if the range could not be reserved; then there is nothing to unmap.
  char* base_ = nullptr;
  bool ready_ = false;
};

constexpr uint64_t kMax = Estring::kMaxCapacity;  // 2^32 - 1
constexpr uint64_t kTwoGiB = uint64_t{1} << 31;

// Besides the result, a case states each block size requested, in order; that shows what a rule
// computed even when no block was granted.
struct LimitCase {
  const char* name;
  uint64_t largest;  // the largest block handed out
  Estring (*make)(const MappedText& x);
  std::vector<uint64_t> requests;
  std::string text;
  uint32_t capacity;
  bool truncated;
};

// In the first case 61 bytes exceed the 40 allowed and 31 are granted. In the refused assignment
// 51 bytes are granted to the old text, then 100 * 13 / 10 + 1 = 131 and the bare 101 are refused;
// the old block is gone by then, so the capacity is 21. Assigning 3303820997 bytes computes
// 4294967297, which would be 1 in 32 bits, and asks for the limit instead. A single request of
// kMax means that need and limit coincide, so there is no smaller size to try.
const LimitCase kLimitCases[] = {
    // Memory that cannot give the headroom, or anything.
    {"construct: exact room when the headroom is refused",
     40,
     [](const MappedText&) { return Estring(Chars(30).c_str()); },
     {61, 31},
     Chars(30),
     31,
     false},
    {"assign: exact room when the headroom is refused",
     35,
     [](const MappedText&) { return Assigned(Estring(), Chars(30)); },
     {40, 31},
     Chars(30),
     31,
     false},
    {"append: exact room when the headroom is refused",
     50,
     [](const MappedText&) { return Appended(Estring("abc"), Chars(30)); },
     {67, 34},
     "abc" + Chars(30),
     34,
     false},
    {"char: exact room when the headroom is refused",
     30,
     [](const MappedText&) { return AppendedChar(Estring(Chars(20).c_str()), 'y'); },
     {41, 22},
     Chars(20) + "y",
     22,
     false},
    {"concatenate: exact room when the headroom is refused",
     22,
     [](const MappedText&) { return Estring(Chars(15).c_str()) + "abcdef"; },
     {23, 22},
     Chars(15) + "abcdef",
     22,
     false},
    {"construct refused",
     0,
     [](const MappedText&) { return Estring(Chars(30).c_str()); },
     {61, 31},
     "",
     21,
     true},
    {"assign refused after the old block went",
     60,
     [](const MappedText&) { return Assigned(Estring(Chars(25).c_str()), Chars(100)); },
     {51, 131, 101},
     "",
     21,
     true},
    {"append refused keeps the text",
     0,
     [](const MappedText&) { return Appended(Estring("abc"), Chars(30)); },
     {67, 34},
     "abc",
     21,
     true},
    {"char refused keeps the text",
     0,
     [](const MappedText&) { return AppendedChar(Estring(Chars(20).c_str()), 'y'); },
     {41, 22},
     Chars(20),
     21,
     true},
    {"concatenate refused",
     0,
     [](const MappedText&) { return Estring("abc") + Chars(30).c_str(); },
     {35, 34},
     "",
     21,
     true},
    {"room refused stays inline, nothing lost",
     0,
     [](const MappedText&) { return Estring::WithRoom(100); },
     {101},
     "",
     21,
     false},
    // Sizes at and past what a 32-bit capacity can count. Blocks this large
    // are refused; the requests show the sizes the rules arrived at.
    {"assign 3303820997: 13 L / 10 + 1 cut to the limit",
     0,
     [](const MappedText& x) { return Assigned(Estring(), x.Of(3303820997u)); },
     {kMax, 3303820998u},
     "",
     21,
     true},
    {"assign the longest text",
     0,
     [](const MappedText& x) { return Assigned(Estring(), x.Of(Estring::kMaxLength)); },
     {kMax},
     "",
     21,
     true},
    {"assign one byte too many keeps the block",
     100,
     [](const MappedText& x) { return Assigned(Estring(Chars(30).c_str()), x.Of(kMax)); },
     {61},
     "",
     61,
     true},
    {"assign 2^32 + 5 is not taken for 5",
     0,
     [](const MappedText& x) { return Assigned(Estring(), x.Of((kMax + 1) + 5)); },
     {},
     "",
     21,
     true},
    {"construct 2^31 - 1: doubling fills the largest block",
     0,
     [](const MappedText& x) { return Estring(x.Of(kTwoGiB - 1)); },
     {kMax, kTwoGiB},
     "",
     21,
     true},
    {"construct 2^31: doubling cut to the limit",
     0,
     [](const MappedText& x) { return Estring(x.Of(kTwoGiB)); },
     {kMax, kTwoGiB + 1},
     "",
     21,
     true},
    {"construct one byte too many",
     0,
     [](const MappedText& x) { return Estring(x.Of(kMax)); },
     {},
     "",
     21,
     true},
    {"append to 2^31: doubling cut to the limit",
     0,
     [](const MappedText& x) { return Appended(Estring("abc"), x.Of(kTwoGiB - 3)); },
     {kMax, kTwoGiB + 1},
     "abc",
     21,
     true},
    {"append up to the longest text",
     0,
     [](const MappedText& x) { return Appended(Estring("abc"), x.Of(Estring::kMaxLength - 3)); },
     {kMax},
     "abc",
     21,
     true},
    {"append one byte too many",
     0,
     [](const MappedText& x) { return Appended(Estring("abc"), x.Of(kMax - 3)); },
     {},
     "abc",
     21,
     true},
    {"append whose 32-bit sum is 0",
     0,
     [](const MappedText& x) { return Appended(Estring("abc"), x.Of(kMax + 1 - 3)); },
     {},
     "abc",
     21,
     true},
    {"known-length append of 2^32 - 1 bytes",
     0,
     [](const MappedText& x) {
       Estring s("abc");
       // 3 + (2^32 - 1) is 2^32 + 2. In 32 bits that would be 2 and seem to fit inline; in 64 bits
       // it is refused before any block is requested.
       s.Append(x.Of(kMax), static_cast<uint32_t>(kMax), 3);
       return s;
     },
     {},
     "abc",
     21,
     true},
    {"Estring + text up to the longest text",
     0,
     [](const MappedText& x) { return Estring("abc") + x.Of(Estring::kMaxLength - 3); },
     {kMax},
     "",
     21,
     true},
    {"text + Estring one byte too many",
     0,
     [](const MappedText& x) { return x.Of(kMax - 3) + Estring("abc"); },
     {},
     "",
     21,
     true},
    {"room cut to the limit",
     0,
     [](const MappedText&) { return Estring::WithRoom(UINT32_MAX); },
     {kMax},
     "",
     21,
     false},
};

Estring Made(const LimitCase& c, const MappedText& x, std::vector<uint64_t>& requests) {
  // In force only during this call, so blocks wanted by the checks afterwards come from the usual
  // source.
  BlockSource source(c.largest);
  Estring s = c.make(x);
  // Copied out, because the log is shared and the next case clears it.
  requests = BlockSource::Requests();
  return s;
}

// Under AddressSanitizer a block smaller than its text shows at once.
TEST(EstringLimitsTest, SizesNearAndPastTheLimitNeverWrap) {
  // The longest text any case asks for, 2^32 + 5 bytes.
  MappedText x(kMax + 1 + 5);
  // Stops the test here if the mapping failed, since the cases would otherwise read from an
  // unusable address.
  ASSERT_TRUE(x.Ready());
  for (const LimitCase& c : kLimitCases) {
    std::vector<uint64_t> requests;
    Estring s = Made(c, x, requests);
    EXPECT_EQ(c.requests, requests) << c.name;
    EXPECT_EQ(c.text, s.Text()) << c.name;
    EXPECT_EQ(c.capacity, s.Capacity()) << c.name;
    EXPECT_EQ(c.truncated, s.Truncated()) << c.name;
  }
}

// 330382100 * 13 passes 2^32: computed in 32 bits, the block would have been
// 1 byte for a text of 330 MB.
TEST(EstringLimitsTest, AssigningA330MBTextGivesItARoomyBlock) {
  const uint64_t length = 330382100;
  MappedText x(length);
  ASSERT_TRUE(x.Ready());
  Estring s;
  s = x.Of(length);
  // The product is 4294967300; divided by 10 that is 429496730, plus 1.
  EXPECT_EQ(429496731u, s.Capacity());
  EXPECT_EQ(length, s.Length());
  // One byte more than the length, so the terminator is compared as well.
  EXPECT_EQ(0, std::memcmp(s.Text(), x.Of(length), length + 1));
  EXPECT_FALSE(s.Truncated());
}

Estring TruncatedText(const char* text) {
  // Refuses every block until the function returns; "abc" is inline and needs none.
  BlockSource none(0);
  Estring s("abc");
  // Loses the text only if it has more than 17 characters, since 3 + 17 still fit inline.
  s += text;
  return s;
}

TEST(EstringLimitsTest, TheTruncatedMarkTravelsWithTheText) {
  const Estring lost = TruncatedText(Chars(30).c_str());
  ASSERT_TRUE(lost.Truncated());
  // Confirms that the refused append left the old text, so the cases below start from a marked
  // string that is not empty.
  ASSERT_STREQ("abc", lost.Text());
  Estring complete("def");
  Estring assigned;
  assigned = lost;
  Estring appended("x");
  // "x" and "abc" fit inline without any loss; the mark comes from the added string alone.
  appended += lost;
  // A copy to move from, as lost is constant and is needed again below.
  Estring moved_from = lost;
  Estring moved(std::move(moved_from));
  const struct {
    const char* name;
    // The named strings enter the table by copy, so these entries also depend on the copy keeping
    // the mark.
    Estring result;
    bool truncated;
  } cases[] = {
      {"copy", Estring(lost), true},
      {"assignment", assigned, true},
      {"append", appended, true},
      {"move", moved, true},
      {"moved-from", moved_from, false},
      {"Estring + text", lost + "x", true},
      {"text + Estring", "x" + lost, true},
      {"Estring + Estring, left", lost + complete, true},
      {"Estring + Estring, right", complete + lost, true},
      {"Left", lost.Left(1), true},
      {"Mid", lost.Mid(1, 1), true},
      {"Right", lost.Right(1), true},
      {"Trim", lost.Trim(), true},
      {"append a text to it", Appended(lost, "x"), true},
      {"assign a text to it", Assigned(lost, "x"), false},
      {"assign null to it",
       [&] {
         Estring s(lost);
         // The empty text is taken whole, so nothing is missing any more and the mark goes.
         s = static_cast<const char*>(nullptr);
         return s;
       }(),
       false},
      {"assign it to itself",
       [&] {
         Estring s(lost);
         Estring& same = s;
         // Still the same incomplete text, so the mark must survive, although assigning a text
         // begins by clearing it.
         s = same;
         return s;
       }(),
       true},
      {"untouched", complete, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.truncated, c.result.Truncated()) << c.name;
  }
}

}  // namespace
