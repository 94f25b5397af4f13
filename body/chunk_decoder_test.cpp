/*
 * Feeds whole streams through the decoder by way of WalkChunks and checks the data, the fault and
 * whether the final byte was read. A table fixes the framing's edge cases, a second test compares
 * the walk with a byte-wise reference at many piece sizes, and the last one checks HexToInt alone.
 */
#include "body/chunk_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "testing/chunk_walk.h"
#include "testing/reference_body.h"

namespace {

// The decoder's walk with a line limit of 64 and data in pieces of 3.
ChunkWalk Walk64(const std::string& stream) { return WalkChunks(stream, 64, 3); }

TEST(ChunkDecoder, WalksTheFraming) {
  struct Case {
    const char* name;
    std::string stream;
    std::string data;
    ChunkFault fault;
    // Tells two cuts apart: one at a size line still goes to kFinalByte, one inside the data goes
    // straight to kDone.
    bool final_byte_read;
  };
  // One past the limit of 64. Its digits would also overflow 63 bits, so kLineTooLong shows that
  // the length is checked before the value.
  const std::string long_line(65, 'a');
  const Case cases[] = {
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world", ChunkFault::kNone,
       true},
      {"extensions count for nothing", "5;name=value\r\nhello\r\n0\r\n\r\n", "hello",
       ChunkFault::kNone, true},
      {"bare line feeds", "3\nabc\n0\n\n", "abc", ChunkFault::kNone, true},
      {"an empty size line ends the body", "\r\nrest", "", ChunkFault::kNone, true},
      {"a size without digits is 0", "zz\r\nrest", "", ChunkFault::kNone, true},
      {"upper-case digits", "A\r\n0123456789\r\n0\r\n", "0123456789", ChunkFault::kNone, true},
      {"the line end's text is dropped", "2\r\nab junk\r\n0\r\n", "ab", ChunkFault::kNone, true},
      {"cut inside the data", "5\r\nhel", "hel", ChunkFault::kCut, false},
      {"cut before a size line", "5\r\nhello\r\n", "hello", ChunkFault::kCut, true},
      {"an empty stream", "", "", ChunkFault::kCut, true},
      {"a size beyond 63 bits", "8000000000000000\r\nabc", "", ChunkFault::kBroken, false},
      {"a size line beyond the limit", long_line + "\r\n", "", ChunkFault::kLineTooLong, false},
      {"a line end beyond the limit", "1\r\nx" + long_line + "\r\n0\r\n", "x",
       ChunkFault::kLineTooLong, false},
  };
  for (const Case& c : cases) {
    ChunkWalk walk = Walk64(c.stream);
    EXPECT_EQ(walk.data, c.data) << c.name;
    EXPECT_EQ(walk.fault, c.fault) << c.name;
    EXPECT_EQ(walk.final_byte_read, c.final_byte_read) << c.name;
  }
}

// However the data arrives, the walk takes what the byte-wise reference
// takes, and its faults are the reference's incomplete bodies.
TEST(ChunkDecoder, AgreesWithTheByteWiseReferenceForEveryPieceSize) {
  // The first is whole, 4 + 5 + 14 bytes with line ends inside the last chunk's data; the second
  // lacks its chunk of size 0; the third, 16 + 3 bytes, stops before the line that ends its data.
  const std::string streams[] = {
      "4\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\n\r\n",
      "1\r\na\r\n1\r\nb\r\n",
      "10\r\n0123456789abcdef\r\n3\r\nxyz",
  };
  for (const std::string& stream : streams) {
    ReferenceStream reference(stream);
    ReferenceBody expected = ReadReferenceBody(reference, true);
    // Up to 20, past the largest chunk of 16 bytes, so chunks arrive both split and whole.
    for (size_t piece = 1; piece <= 20; ++piece) {
      ChunkWalk walk = WalkChunks(stream, 1024, piece);
      EXPECT_EQ(walk.data, expected.bytes) << stream << " in pieces of " << piece;
      EXPECT_EQ(walk.fault != ChunkFault::kNone, expected.incomplete)
          << stream << " in pieces of " << piece;
    }
  }
}

// Only the value is limited, not the count of digits: zeros in front never overflow. A space or
// the x of 0x10 ends the digits, which leaves 0.
TEST(HexToInt, LeadingHexDigitsIn63Bits) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"1a", 26},
      {"1A;ext", 26},
      {" 1", 0},
      {"", 0},
      {"g", 0},
      {"0x10", 0},
      {"fF", 255},
      {"12 34", 0x12},
      {"7fffffff", INT32_MAX},
      {"80000000", 0x80000000LL},
      {"100000005", 0x100000005LL},
      {"7fffffffffffffff", INT64_MAX},
      {"0000000000000000000001", 1},
      {"8000000000000000", -1},
      {"ffffffffffffffffff;x", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, HexToInt(c.text)) << c.text;
  EXPECT_EQ(0, HexToInt(nullptr));
}

// Sizes that once wrapped at 32 bits: a chunk of 4 GiB and 5 read as 5, and
// one of 2 GiB as negative, which ended the body as complete.
}  // namespace
