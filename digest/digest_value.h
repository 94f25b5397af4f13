// DigestValue: a digest as plain data, the algorithm that made it and its
// bytes, whether the user gave it (--checksum), a server named it
// (Repr-Digest) or the program computed it. No heap: the bytes live inside
// the value. Also the program's names of the algorithms and the hexadecimal
// text that the console shows.
//
// The codes of the digest's failures stand here too, apart from every other
// code of the program.
#ifndef TUGLINE_DIGEST_DIGEST_VALUE_H
#define TUGLINE_DIGEST_DIGEST_VALUE_H

#include <cstdint>

#include "text/estring.h"

enum class DigestAlgorithm { kSha256, kSha512 };

// No digest can be computed: OpenSSL is not part of this build or could not
// be loaded. The reason is the failing object's ErrorText().
constexpr int kDigestUnavailable = 14001;
// OpenSSL refused a step of the digest.
constexpr int kDigestFailed = 14002;
// The file being hashed could not be opened or read back.
constexpr int kDigestReadFailed = 14003;
// The file being hashed holds fewer bytes than it was said to hold.
constexpr int kDigestFileShort = 14004;

// The longest digest: SHA-512's.
constexpr uint32_t kMaxDigestBytes = 64;

// 32 for SHA-256, 64 for SHA-512.
uint32_t DigestLength(DigestAlgorithm algorithm);
// The name as --checksum takes it and the console shows it: "sha256", "sha512".
const char* DigestAlgorithmName(DigestAlgorithm algorithm);

struct DigestValue {
  DigestAlgorithm Algorithm = DigestAlgorithm::kSha256;
  // The bytes in use: 0 for no digest, else DigestLength(Algorithm).
  uint32_t Length = 0;
  unsigned char Bytes[kMaxDigestBytes] = {};

  bool Empty() const { return Length == 0; }
};

// Same algorithm, same bytes.
bool SameDigest(const DigestValue& left, const DigestValue& right);
// The bytes in lower-case hexadecimal, two digits each, as sha256sum writes
// them; empty for an empty value.
Estring DigestHex(const DigestValue& value);

#endif  // TUGLINE_DIGEST_DIGEST_VALUE_H
