#include "digest/checksum_option.h"

#include <cstring>
#include <initializer_list>

namespace {

const char kWantedForm[] = "--checksum wants sha256:HEX or sha512:HEX";

// The algorithm named by the `length` characters at name, in any letter
// case; false for any other name.
bool AlgorithmNamed(const char* name, size_t length, DigestAlgorithm& algorithm) {
  for (DigestAlgorithm candidate : {DigestAlgorithm::kSha256, DigestAlgorithm::kSha512}) {
    const char* known = DigestAlgorithmName(candidate);
    if (length == std::strlen(known) && Estring(name).Left(length) == known) {
      algorithm = candidate;
      return true;
    }
  }
  return false;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fills value.Bytes from exactly 2 * DigestLength digits; false when hex
// has another length or a character that is no hexadecimal digit.
bool ReadHexDigest(const char* hex, DigestValue& value) {
  const uint32_t bytes = DigestLength(value.Algorithm);
  if (std::strlen(hex) != 2 * bytes) return false;
  for (uint32_t i = 0; i < bytes; ++i) {
    int high = HexDigitValue(hex[2 * i]);
    int low = HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    value.Bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  value.Length = bytes;
  return true;
}

}  // namespace

ChecksumOption ParseChecksumOption(const char* text) {
  ChecksumOption option;
  const char* colon = text == nullptr ? nullptr : std::strchr(text, ':');
  if (colon == nullptr ||
      !AlgorithmNamed(text, static_cast<size_t>(colon - text), option.Expected.Algorithm)) {
    option.Problem = kWantedForm;
    return option;
  }
  if (!ReadHexDigest(colon + 1, option.Expected)) {
    const DigestAlgorithm algorithm = option.Expected.Algorithm;
    option.Expected = DigestValue();
    option.Problem = Estring("--checksum wants ") +
                     Estring::FromNumber(2 * DigestLength(algorithm)) + " hexadecimal digits for " +
                     DigestAlgorithmName(algorithm);
  }
  return option;
}
