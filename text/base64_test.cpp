/*
 * Checks the encoder against fixed vectors, on input sizes from 0 to 100 and around the limit of
 * its stack buffer, and checks the capacity of the Estring it returns. The decoder must undo the
 * encoder, refuse the malformed texts of a table and keep to the length and room it is given. The
 * tests share no state, so each can run alone.
 */
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64Test, Rfc4648Vectors) {
  // "f" is 0x66: its top six bits are 25, the letter Z, and its last two, shifted up by four, are
  // 32, the letter g; two '=' then fill the group.
  const struct {
    const char* input;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.encoded, Base64Encode(c.input).Text()) << c.input;
  }
}

TEST(Base64Test, EmptyInputIsTheEmptyInlineString) {
  Estring encoded = Base64Encode("");
  EXPECT_EQ(0u, encoded.Length());
  EXPECT_EQ(21u, encoded.Capacity());
}

// A byte taken as a negative char would index outside the alphabet. 0x80 must give 128 >> 2 = 32,
// the letter g, then A for its two low bits.
TEST(Base64Test, HighBytesAreEncodedByTheirUnsignedValue) {
  std::string all_high;
  // From 0x80 up there is no zero byte, so Base64Encode, which stops at one, sees all 128.
  for (int byte = 0x80; byte <= 0xFF; ++byte) all_high += static_cast<char>(byte);
  const struct {
    std::string input;
    const char* encoded;
  } cases[] = {
      {"\x80", "gA=="},
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFE\xFD", "//79"},
      {"\xC4\xE4\xA0\xFF", "xOSg/w=="},
      {"user:p\xE4ss", "dXNlcjpw5HNz"},
      {all_high,
       "gIGCg4SFhoeIiYqLjI2Oj5CRkpOUlZaXmJmam5ydnp+goaKjpKWmp6ipqqusra6vsLGys7S1"
       "tre4ubq7vL2+v8DBwsPExcbHyMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5ufo6err"
       "7O3u7/Dx8vP09fb3+Pn6+/z9/v8="},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.encoded, Base64Encode(c.input.c_str()).Text()) << c.encoded;
  }
}

// For every length: 4 * ceil(n / 3) characters from the alphabet, padding
// only at the end, no line break, and the capacity the doubling rule gives.
TEST(Base64Test, LengthAndShapeForEveryInputSize) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint32_t n = 0; n <= 100; ++n) {
    std::string input(n, '\xA5');
    std::string encoded = Base64Encode(input.c_str()).Text();
    // For n = 4 this is 4 * (6 / 3) = 8, with 2 padding characters; the outer % 3 below makes the
    // padding 0 for n = 3.
    uint32_t expected_length = 4 * ((n + 2) / 3);
    ASSERT_EQ(expected_length, encoded.size()) << n;
    size_t padding = (3 - n % 3) % 3;
    std::string body = encoded.substr(0, encoded.size() - padding);
    EXPECT_EQ(std::string::npos, body.find_first_not_of(alphabet)) << n;
    EXPECT_EQ(std::string(padding, '='), encoded.substr(body.size())) << n;
    uint32_t capacity = expected_length <= 20 ? 21 : 2 * expected_length + 1;
    EXPECT_EQ(capacity, Base64Encode(input.c_str()).Capacity()) << n;
  }
}

// 16 bytes need 4 * 6 = 24 characters, more than the 20 that fit inline, so the capacity becomes 2
// * 24 + 1 = 49.
TEST(Base64Test, FifteenBytesStayInlineSixteenGoToTheHeap) {
  Estring fifteen = Base64Encode("123456789012345");
  EXPECT_EQ(20u, fifteen.Length());
  EXPECT_EQ(21u, fifteen.Capacity());
  Estring sixteen = Base64Encode("1234567890123456");
  EXPECT_EQ(24u, sixteen.Length());
  EXPECT_EQ(49u, sixteen.Capacity());
}

TEST(Base64Test, LongInputsOnBothSidesOfTheStackScratch) {
  // 256 groups are 768 bytes, the largest input encoded on the stack; the "a" added below makes
  // 769, the first size that takes the vector.
  for (int groups : {255, 256, 257, 1000}) {
    std::string input, expected;
    for (int i = 0; i < groups; ++i) {
      input += "abc";
      expected += "YWJj";
    }
    EXPECT_EQ(expected, Base64Encode(input.c_str()).Text()) << groups;
    EXPECT_EQ(expected + "YQ==", Base64Encode((input + "a").c_str()).Text()) << groups;
  }
}

TEST(Base64Test, ByteFormEncodesExactlyTheCountGiven) {
  // With zero bytes in front, a text that ends at the first zero would be empty, while the count
  // form must give "AAAA" for these three.
  const unsigned char bytes[] = {0, 0, 0, 'f', 'o', 'o'};
  EXPECT_STREQ("AAAA", Base64EncodeBytes(bytes, 3).Text());
  EXPECT_STREQ("AAAAZm9v", Base64EncodeBytes(bytes, 6).Text());
  EXPECT_STREQ("AA==", Base64EncodeBytes(bytes, 1).Text());
  EXPECT_STREQ("", Base64EncodeBytes(bytes, 0).Text());
}

// Decoding gives back the bytes of every encoding above, and of every
// length, on both sides of a group boundary.
TEST(Base64Test, DecodingUndoesEncoding) {
  for (uint32_t n = 0; n <= 100; ++n) {
    std::string input;
    for (uint32_t i = 0; i < n; ++i) input += static_cast<char>(0xA5 ^ (i * 37));
    std::string encoded =
        Base64EncodeBytes(reinterpret_cast<const unsigned char*>(input.data()), n).Text();
    unsigned char decoded[100];
    const Base64Decoded result =
        Base64Decode(encoded.data(), encoded.size(), decoded, sizeof decoded);
    ASSERT_TRUE(result.Valid) << n;
    EXPECT_EQ(n, result.Count) << n;
    EXPECT_EQ(input, std::string(reinterpret_cast<char*>(decoded), result.Count)) << n;
  }
}

TEST(Base64Test, DecodesTheRfc4648VectorsAndRefusesEverythingElse) {
  // In "Zh==" the h is 33, binary 100001, and its low four bits lie beyond the one byte decoded;
  // they are 0001, so the text is refused. The g of "Zg==" is 32 and leaves zeros there.
  const struct {
    const char* text;
    const char* decoded;  // nullptr: refused
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/8=", "\xFB\xFF"},
      {"//79", "\xFF\xFE\xFD"},
      // Missing or surplus padding: the length is no multiple of 4.
      {"Zg", nullptr},
      {"Zg=", nullptr},
      {"Zm8", nullptr},
      {"Zg===", nullptr},
      // Padding in the wrong place.
      {"====", nullptr},
      {"Z===", nullptr},
      {"Z=g=", nullptr},
      {"Zg==Zm8=", nullptr},
      {"=Zm9", nullptr},
      // Left-over bits that are not zero: a second encoding of "f" and "fo".
      {"Zh==", nullptr},
      {"Zm9=", nullptr},
      // Outside the standard alphabet: URL-safe letters, white space, a line
      // break, a high byte.
      {"-_8=", nullptr},
      {"Zm9v Zm8=", nullptr},
      {"Zm9v\nZm8=", nullptr},
      {"Zm9\xC3", nullptr},
      {"Zm.v", nullptr},
  };
  for (const auto& c : cases) {
    unsigned char decoded[16];
    const uint32_t length = static_cast<uint32_t>(std::string(c.text).size());
    const Base64Decoded result = Base64Decode(c.text, length, decoded, sizeof decoded);
    ASSERT_EQ(c.decoded != nullptr, result.Valid) << c.text;
    if (result.Valid) {
      EXPECT_EQ(std::string(c.decoded), std::string(reinterpret_cast<char*>(decoded), result.Count))
          << c.text;
    } else {
      EXPECT_EQ(0u, result.Count) << c.text;
    }
  }
}

// Only length characters count, and the bytes must fit the room given.
TEST(Base64Test, DecodingReadsTheLengthGivenAndKeepsToTheRoom) {
  const char text[] = "Zm9vYmFy:rest";
  unsigned char decoded[6];
  // Eight characters of text decode to 6 bytes. With room for 5 the first group is written, then 5
  // - 3 = 2 is less than the 3 bytes of the second, so the whole is refused with Count 0.
  const struct {
    const char* text;
    uint32_t length;
    uint32_t capacity;
    bool valid;
    uint32_t count;
  } cases[] = {
      {text, 8, 6, true, 6},    {text, 4, 3, true, 3},   {text, 8, 5, false, 0},
      {"Zm8=", 4, 1, false, 0}, {"Zm8=", 4, 2, true, 2},
  };
  for (const auto& c : cases) {
    const Base64Decoded result = Base64Decode(c.text, c.length, decoded, c.capacity);
    EXPECT_EQ(c.valid, result.Valid) << c.length << " of " << c.text << " into " << c.capacity;
    EXPECT_EQ(c.count, result.Count) << c.length << " of " << c.text << " into " << c.capacity;
  }
}

}  // namespace
