/*
 * Works on digests as plain values. An empty one needs no special case: two of them compare equal
 * and print as "".
 */
#include "digest/digest_value.h"

#include <cstring>

uint32_t DigestLength(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kSha512 ? 64 : 32;
}

const char* DigestAlgorithmName(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::kSha512 ? "sha512" : "sha256";
}

bool SameDigest(const DigestValue& left, const DigestValue& right) {
  return left.Algorithm == right.Algorithm && left.Length == right.Length &&
         std::memcmp(left.Bytes, right.Bytes, left.Length) == 0;
}

Estring DigestHex(const DigestValue& value) {
  static const char kDigits[] = "0123456789abcdef";
  char text[2 * kMaxDigestBytes + 1];
  // The clamp keeps a Length above 64 from reading past Bytes or writing past text, which holds
  // 128 digits and the terminator.
  uint32_t length = value.Length <= kMaxDigestBytes ? value.Length : kMaxDigestBytes;
  for (uint32_t i = 0; i < length; ++i) {
    text[2 * i] = kDigits[value.Bytes[i] >> 4];
    text[2 * i + 1] = kDigits[value.Bytes[i] & 0x0F];
  }
  text[2 * length] = '\0';
  return Estring(text);
}
