// The Repr-Digest parser and the strict Base64 decoder on any text: the
// input up to its first zero byte, as a header value holds no zero byte.
//
// Invariants besides surviving every input:
//   - every digest found has its algorithm's length and algorithm;
//   - a good sha-512 member before the input survives it unless the input
//     names sha-512 itself (members do not leak into one another);
//   - the input decodes as Base64 only when it is the one encoding of the
//     bytes it gives: encoding them again gives the input back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "digest/repr_digest.h"
#include "fuzz/fuzz_support.h"
#include "text/base64.h"

namespace {

// SHA-512 of "abc".
const char kGoodSha512[] =
    "sha-512=:3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/"
    "uu9RU1EI2Q86A4qmslPpUyknw"
    "==:";

void CheckShape(const DigestValue& value, DigestAlgorithm algorithm) {
  FuzzCheck(
      value.Empty() || (value.Algorithm == algorithm && value.Length == DigestLength(algorithm)),
      "a digest found has its algorithm and its length");
}

void CheckDigests(const std::string& text) {
  ServerDigests digests = ParseReprDigest(text.c_str());
  CheckShape(digests.Sha256, DigestAlgorithm::kSha256);
  CheckShape(digests.Sha512, DigestAlgorithm::kSha512);
  const ServerDigests good = ParseReprDigest(kGoodSha512);
  ServerDigests after_good = ParseReprDigest((std::string(kGoodSha512) + ", " + text).c_str());
  if (text.find("sha-512") == std::string::npos) {
    FuzzCheck(SameDigest(after_good.Sha512, good.Sha512),
              "a good member survives an input that does not name its key");
  }
}

void CheckBase64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  auto* destination = reinterpret_cast<unsigned char*>(&bytes[0]);
  const Base64Decoded decoded = Base64Decode(text.data(), static_cast<uint32_t>(text.size()),
                                             destination, static_cast<uint32_t>(bytes.size()));
  if (!decoded.Valid) return;
  FuzzCheck(text == Base64EncodeBytes(destination, decoded.Count).Text(),
            "decoded Base64 encodes back to the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));
  CheckDigests(input);
  CheckBase64(input);
  return 0;
}
