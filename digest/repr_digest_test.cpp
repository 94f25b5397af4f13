/*
 * Feeds ParseReprDigest tables of field values and compares the digests it returns as hexadecimal
 * text, in which an absent digest is "". One table holds fields that yield digests, the next
 * single members that must be skipped, the last whole fields that yield nothing. Each expectation
 * prints its value, to tell which row failed.
 */
#include "digest/repr_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The digests of "abc" and of nothing, in hexadecimal and Base64.
const char kAbc256Hex[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kAbc512Hex[] =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
const char kEmpty256Hex[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The Base64 forms are strings so that the tables can join and cut them. 32 bytes make 44
// characters with one '=' at the end, 64 bytes make 88 with two.
const std::string kAbc256 = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=";
const std::string kAbc512 =
    "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==";
const std::string kEmpty256 = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";

std::string Sha256(const std::string& base64) { return "sha-256=:" + base64 + ":"; }
std::string Sha512(const std::string& base64) { return "sha-512=:" + base64 + ":"; }

TEST(ReprDigestTest, TakesTheDigestsItUnderstands) {
  const std::string both = Sha256(kAbc256) + ", " + Sha512(kAbc512);
  // Without padding, 43 % 4 is 3 and 86 % 4 is 2, so the parser adds one '=' and two. In the last
  // row 88 characters decode to 64 bytes, not the 32 of sha-256, so the earlier digest stays.
  const struct {
    std::string value;
    const char* sha256;  // hexadecimal, "" when none
    const char* sha512;
  } cases[] = {
      {Sha256(kAbc256), kAbc256Hex, ""},
      {Sha512(kAbc512), "", kAbc512Hex},
      {both, kAbc256Hex, kAbc512Hex},
      {Sha256(kAbc256) + "," + Sha512(kAbc512), kAbc256Hex, kAbc512Hex},
      {" \t" + Sha256(kAbc256) + " \t,\t " + Sha512(kAbc512) + "\t ", kAbc256Hex, kAbc512Hex},
      // Parameters, with strings that hold separators.
      {Sha256(kAbc256) + ";p=1;q, " + Sha512(kAbc512) + ";x=\"a;b,c\"", kAbc256Hex, kAbc512Hex},
      {Sha256(kAbc256) + ";q=:AAAA:;r=?0;s=%\"d\"", kAbc256Hex, ""},
      // Unknown algorithms and other members around the known ones.
      {"md5=:kAFQmDzST7DWlj99KOF/cg==:, " + Sha256(kAbc256), kAbc256Hex, ""},
      {"sha-384=:AAAA:, unixsum=30637, *x=?1, " + Sha512(kAbc512), "", kAbc512Hex},
      {"a=(1 \"x)\" b;c=2);q=2, " + Sha256(kAbc256), kAbc256Hex, ""},
      // Missing padding is completed.
      {Sha256(kAbc256.substr(0, 43)), kAbc256Hex, ""},
      {Sha512(kAbc512.substr(0, 86)), "", kAbc512Hex},
      // The last digest under a key counts; a broken one does not replace it.
      {Sha256(kEmpty256) + ", " + Sha256(kAbc256), kAbc256Hex, ""},
      {both + ", " + Sha256(kEmpty256), kEmpty256Hex, kAbc512Hex},
      {Sha256(kAbc256) + ", sha-256=:broken", kAbc256Hex, ""},
      {Sha256(kAbc256) + ", sha-256=:" + kAbc512 + ":", kAbc256Hex, ""},
  };
  for (const auto& c : cases) {
    ServerDigests digests = ParseReprDigest(c.value.c_str());
    EXPECT_STREQ(c.sha256, DigestHex(digests.Sha256).Text()) << c.value;
    EXPECT_STREQ(c.sha512, DigestHex(digests.Sha512).Text()) << c.value;
    // An empty value keeps the default kSha256 even in the Sha512 slot, so the algorithm counts
    // only where a digest was stored.
    if (!digests.Sha256.Empty()) {
      EXPECT_EQ(DigestAlgorithm::kSha256, digests.Sha256.Algorithm) << c.value;
    }
    if (!digests.Sha512.Empty()) {
      EXPECT_EQ(DigestAlgorithm::kSha512, digests.Sha512.Algorithm) << c.value;
    }
  }
}

// Each member below is not a digest the program can check; where a good
// sha-512 member follows, it still counts.
TEST(ReprDigestTest, SkipsEveryMemberThatIsNoDigest) {
  const std::string good_512 = Sha512(kAbc512);
  // The row cut to 42 characters is padded to 44 but can hold only 31 bytes, one too few. In the
  // foo row the commas stand inside a string and separate nothing.
  const struct {
    std::string member;
  } cases[] = {
      {"SHA-256=:" + kAbc256 + ":"},
      {"Sha-256=:" + kAbc256 + ":"},
      {"sha256=:" + kAbc256 + ":"},
      {"sha-256 =:" + kAbc256 + ":"},
      {"sha-256= :" + kAbc256 + ":"},
      {"sha-256"},
      {"sha-256;a=1"},
      {"sha-256=?1"},
      {"sha-256=" + kAbc256},
      {"sha-256=\"" + kAbc256 + "\""},
      {"sha-256=(:" + kAbc256 + ":)"},
      {"sha-256=:" + kAbc512 + ":"},
      {"sha-512=:" + kAbc256 + ":"},
      {"sha-256=::"},
      {"sha-256=:" + kAbc256 + ":x"},
      {"sha-256=:" + kAbc256.substr(0, 20) + " " + kAbc256.substr(20) + ":"},
      {"sha-256=:47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU=:"},
      {"sha-256=:" + kAbc256.substr(0, 42) + ":"},
      {"sha-256=:" + kAbc256 + "==:"},
      {"sha-256=:" + kAbc256 + ":;=1"},
      {"foo=\"x, sha-256=:" + kAbc256 + ":, y\""},
      {"\"sha-256=:" + kAbc256 + ":\""},
  };
  for (const auto& c : cases) {
    for (const std::string& value : {c.member, c.member + ", " + good_512}) {
      ServerDigests digests = ParseReprDigest(value.c_str());
      EXPECT_TRUE(digests.Sha256.Empty()) << value;
      // The two strings differ only on the second pass, so a SHA-512 digest is expected exactly
      // when good_512 was joined on.
      EXPECT_EQ(value != c.member, !digests.Sha512.Empty()) << value;
    }
  }
}

TEST(ReprDigestTest, FieldsWithoutDigests) {
  // In the last row the first digest is complete, but ReadDigestMember returns it only before a
  // comma or the end. The second key follows instead, and SkipToNextMember then runs to the end of
  // the text.
  const char* cases[] = {
      nullptr,
      "",
      " ",
      ",",
      " , ,",
      "sha-256=:",
      "sha-256=:\xC3\xA9:",
      // Two members without the comma between them form no dictionary.
      "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=: sha-512=:AAAA:",
  };
  for (const char* value : cases) {
    EXPECT_TRUE(ParseReprDigest(value).Empty()) << (value == nullptr ? "null" : value);
  }
}

}  // namespace
