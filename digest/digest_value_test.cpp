/*
 * Checks the names, lengths, comparison and hexadecimal text of digests on made-up bytes, so no
 * digest has to be computed.
 */
#include "digest/digest_value.h"

#include <gtest/gtest.h>

namespace {

DigestValue ValueOf(DigestAlgorithm algorithm, unsigned char first) {
  DigestValue value;
  value.Algorithm = algorithm;
  value.Length = DigestLength(algorithm);
  // The cast wraps at 256: from 0xF0, byte 15 is 0xFF and byte 16 is 0x00, which gives digits
  // above 9 and leading zeros in one value.
  for (uint32_t i = 0; i < value.Length; ++i)
    value.Bytes[i] = static_cast<unsigned char>(first + i);
  return value;
}

TEST(DigestValueTest, NamesAndLengths) {
  EXPECT_EQ(32u, DigestLength(DigestAlgorithm::kSha256));
  EXPECT_EQ(64u, DigestLength(DigestAlgorithm::kSha512));
  EXPECT_STREQ("sha256", DigestAlgorithmName(DigestAlgorithm::kSha256));
  EXPECT_STREQ("sha512", DigestAlgorithmName(DigestAlgorithm::kSha512));
}

TEST(DigestValueTest, HexIsLowerCaseTwoDigitsPerByte) {
  EXPECT_STREQ("", DigestHex(DigestValue()).Text());
  EXPECT_STREQ("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f",
               DigestHex(ValueOf(DigestAlgorithm::kSha256, 0xF0)).Text());
  Estring long_hex = DigestHex(ValueOf(DigestAlgorithm::kSha512, 0x00));
  EXPECT_EQ(128u, long_hex.Length());
  // The last four of the 64 bytes are 60 to 63, 0x3c to 0x3f.
  EXPECT_STREQ("3c3d3e3f", long_hex.Right(8).Text());
}

TEST(DigestValueTest, SameDigestWantsTheSameAlgorithmAndBytes) {
  const DigestValue base = ValueOf(DigestAlgorithm::kSha256, 1);
  DigestValue other_byte = base;
  // Byte 31 is the last one in use, so a comparison that stopped early would miss it.
  other_byte.Bytes[31] ^= 1;
  DigestValue other_algorithm = base;
  other_algorithm.Algorithm = DigestAlgorithm::kSha512;
  EXPECT_TRUE(SameDigest(base, base));
  EXPECT_FALSE(SameDigest(base, other_byte));
  EXPECT_FALSE(SameDigest(base, other_algorithm));
  EXPECT_FALSE(SameDigest(base, DigestValue()));
  EXPECT_TRUE(SameDigest(DigestValue(), DigestValue()));
}

}  // namespace
