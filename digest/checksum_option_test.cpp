/*
 * Runs ParseChecksumOption over tables of option values and compares what the user would see. Good
 * values go to bytes and back to text through DigestHex. Bad ones must give one of three error
 * lines: the general form when the name before the first colon is unknown, else the digit count
 * that the named algorithm needs.
 */
#include "digest/checksum_option.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kAbc256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const char kAbc512[] =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
const char kForm[] = "Error: --checksum wants sha256:HEX or sha512:HEX";
const char k64[] = "Error: --checksum wants 64 hexadecimal digits for sha256";
const char k128[] = "Error: --checksum wants 128 hexadecimal digits for sha512";

// Changes letters only, so a digest keeps its length and its decimal digits.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Both letter cases must give the same bytes: "ba" and "BA" are each 11 * 16 + 10 = 186, which
// DigestHex writes as "ba".
TEST(ChecksumOptionTest, GoodValuesGiveTheAlgorithmAndBytes) {
  const struct {
    std::string text;
    DigestAlgorithm algorithm;
    std::string hex;  // as DigestHex writes it
  } cases[] = {
      {std::string("sha256:") + kAbc256, DigestAlgorithm::kSha256, kAbc256},
      {std::string("SHA256:") + kAbc256, DigestAlgorithm::kSha256, kAbc256},
      {std::string("Sha256:") + Upper(kAbc256), DigestAlgorithm::kSha256, kAbc256},
      {std::string("sha512:") + kAbc512, DigestAlgorithm::kSha512, kAbc512},
      {std::string("sHA512:") + Upper(kAbc512), DigestAlgorithm::kSha512, kAbc512},
      {"sha256:" + std::string(64, '0'), DigestAlgorithm::kSha256, std::string(64, '0')},
  };
  for (const auto& c : cases) {
    ChecksumOption option = ParseChecksumOption(c.text.c_str());
    ASSERT_TRUE(option.Valid()) << c.text << ": " << option.ErrorLine().Text();
    EXPECT_EQ(c.algorithm, option.Expected.Algorithm) << c.text;
    EXPECT_EQ(DigestLength(c.algorithm), option.Expected.Length) << c.text;
    EXPECT_EQ(c.hex, DigestHex(option.Expected).Text()) << c.text;
  }
}

// Several rows keep 64 characters after the colon, so that the digit check refuses them and not
// the length check: a leading space, a trailing "g", "0x" and a second colon, which is read as a
// digit because the name ends at the first one.
TEST(ChecksumOptionTest, MalformedValuesGiveTheUsageLine) {
  const std::string hex64 = kAbc256;
  const std::string hex128 = kAbc512;
  const struct {
    std::string text;
    const char* error_line;
  } cases[] = {
      {"", kForm},
      {":" + hex64, kForm},
      {hex64, kForm},
      {"sha256", kForm},
      {"sha-256:" + hex64, kForm},
      {"sha1:da39a3ee5e6b4b0d3255bfef95601890afd80709", kForm},
      {"md5:d41d8cd98f00b204e9800998ecf8427e", kForm},
      {"sha384:" + hex128.substr(0, 96), kForm},
      {" sha256:" + hex64, kForm},
      {"sha256 :" + hex64, kForm},
      {"sha2560:" + hex64, kForm},
      {"sha256:", k64},
      {"sha256:" + hex64.substr(0, 63), k64},
      {"sha256:" + hex64 + "0", k64},
      {"sha256:" + hex128, k64},
      {"sha256: " + hex64.substr(1), k64},
      {"sha256:" + hex64 + " ", k64},
      {"sha256:" + hex64.substr(0, 63) + "g", k64},
      {"sha256:0x" + hex64.substr(2), k64},
      {"sha256:" + hex64.substr(0, 32) + ":" + hex64.substr(33), k64},
      {"sha512:" + hex64, k128},
      {"sha512:" + hex128.substr(0, 127) + "G", k128},
      {"sha512:" + hex128 + "a", k128},
  };
  for (const auto& c : cases) {
    ChecksumOption option = ParseChecksumOption(c.text.c_str());
    EXPECT_FALSE(option.Valid()) << c.text;
    EXPECT_STREQ(c.error_line, option.ErrorLine().Text()) << c.text;
    // Length is set only after the last pair is read, so the row ending in "g", which fills 31
    // bytes first, still leaves no digest.
    EXPECT_TRUE(option.Expected.Empty()) << c.text;
  }
}

// Null skips the search for a colon and ends in the same branch as a text without one.
TEST(ChecksumOptionTest, NullIsTheEmptyValue) {
  EXPECT_STREQ(kForm, ParseChecksumOption(nullptr).ErrorLine().Text());
}

}  // namespace
