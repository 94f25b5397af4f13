#include "digest/repr_digest.h"

#include <cstring>

#include "text/base64.h"

namespace {

// Base64 of the longest digest, SHA-512's 64 bytes, is 88 characters.
constexpr uint32_t kMaxDigestText = 88;

bool IsLowerAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOptionalWhiteSpace(char c) { return c == ' ' || c == '\t'; }

bool IsKeyCharacter(char c) {
  return IsLowerAlpha(c) || IsDigit(c) || c == '_' || c == '-' || c == '.' || c == '*';
}

// Ends a bare item that is a token, a number, a boolean or a date.
bool EndsPlainItem(char c) {
  return c == '\0' || c == ',' || c == ';' || c == '(' || c == ')' || c == '"' ||
         IsOptionalWhiteSpace(c);
}

// One pass over a field's value, member by member. Each step returns false
// on text that breaks the dictionary's syntax; the position is then
// somewhere inside the broken member.
class DictionaryScanner {
 public:
  explicit DictionaryScanner(const char* text) : at_(text) {}

  bool AtEnd() const { return *at_ == '\0'; }

  void SkipWhiteSpace() {
    while (IsOptionalWhiteSpace(*at_)) ++at_;
  }

  // Reads one member. When it is a well-formed digest of a known algorithm
  // its bytes are in value and the result is where they belong in digests;
  // otherwise (another key, another value, broken syntax) the result is null.
  DigestValue* ReadDigestMember(ServerDigests& digests, DigestValue& value) {
    const char* key = at_;
    if (!SkipKey()) return nullptr;
    DigestValue* target = TargetOf(key, static_cast<size_t>(at_ - key), digests);
    bool is_digest = false;
    if (*at_ == '=') {
      ++at_;
      if (target != nullptr && *at_ == ':') {
        if (!ReadByteSequence(target == &digests.Sha512, value, is_digest)) return nullptr;
      } else if (!SkipValue()) {
        return nullptr;
      }
    }
    if (!SkipParameters()) return nullptr;
    SkipWhiteSpace();
    if (*at_ != ',' && *at_ != '\0') return nullptr;
    return is_digest ? target : nullptr;
  }

  // Moves past the member's separator: the next ',' that is not inside a
  // string, or the end.
  void SkipToNextMember() {
    while (*at_ != '\0' && *at_ != ',') {
      if (*at_ == '"') {
        if (!SkipString()) return;
      } else {
        ++at_;
      }
    }
    if (*at_ == ',') ++at_;
  }

 private:
  static DigestValue* TargetOf(const char* key, size_t length, ServerDigests& digests) {
    if (length == 7 && std::strncmp(key, "sha-256", 7) == 0) return &digests.Sha256;
    if (length == 7 && std::strncmp(key, "sha-512", 7) == 0) return &digests.Sha512;
    return nullptr;
  }

  bool SkipKey() {
    if (!IsLowerAlpha(*at_) && *at_ != '*') return false;
    while (IsKeyCharacter(*at_)) ++at_;
    return true;
  }

  // At the opening ':'. A well-formed byte sequence is read; is_digest tells
  // whether it was a digest of the algorithm's length in strict Base64.
  bool ReadByteSequence(bool sha512, DigestValue& value, bool& is_digest) {
    const char* start = ++at_;
    const char* end = std::strchr(start, ':');
    if (end == nullptr) return false;
    at_ = end + 1;
    value.Algorithm = sha512 ? DigestAlgorithm::kSha512 : DigestAlgorithm::kSha256;
    is_digest = DecodeDigest(start, static_cast<uint32_t>(end - start), value);
    return true;
  }

  static bool DecodeDigest(const char* text, uint32_t length, DigestValue& value) {
    if (length > kMaxDigestText) return false;
    char padded[kMaxDigestText + 4];
    std::memcpy(padded, text, length);
    while (length % 4 == 2 || length % 4 == 3) padded[length++] = '=';
    const Base64Decoded decoded = Base64Decode(padded, length, value.Bytes, kMaxDigestBytes);
    if (!decoded.Valid || decoded.Count != DigestLength(value.Algorithm)) return false;
    value.Length = decoded.Count;
    return true;
  }

  // A value that is not read: an inner list or a bare item.
  bool SkipValue() {
    if (*at_ != '(') return SkipBareItem();
    ++at_;
    while (*at_ != ')') {
      SkipWhiteSpace();
      if (*at_ == ')') break;
      if (!SkipBareItem() || !SkipParameters()) return false;
      if (*at_ != ')' && !IsOptionalWhiteSpace(*at_)) return false;
    }
    ++at_;
    return true;
  }

  bool SkipBareItem() {
    if (*at_ == '"') return SkipString();
    if (*at_ == '%' && at_[1] == '"') {
      ++at_;
      return SkipString();
    }
    if (*at_ == ':') {
      const char* end = std::strchr(at_ + 1, ':');
      if (end == nullptr) return false;
      at_ = end + 1;
      return true;
    }
    const char* start = at_;
    while (!EndsPlainItem(*at_)) ++at_;
    return at_ != start;
  }

  // At the opening '"'; past the closing one, escapes honoured.
  bool SkipString() {
    for (++at_; *at_ != '"'; ++at_) {
      if (*at_ == '\0') return false;
      if (*at_ == '\\' && *++at_ == '\0') return false;
    }
    ++at_;
    return true;
  }

  bool SkipParameters() {
    while (*at_ == ';') {
      ++at_;
      while (*at_ == ' ') ++at_;
      if (!SkipKey()) return false;
      if (*at_ == '=') {
        ++at_;
        if (!SkipBareItem()) return false;
      }
    }
    return true;
  }

  const char* at_;
};

}  // namespace

ServerDigests ParseReprDigest(const char* header_value) {
  ServerDigests digests;
  DictionaryScanner scanner(header_value == nullptr ? "" : header_value);
  scanner.SkipWhiteSpace();
  while (!scanner.AtEnd()) {
    DigestValue value;
    if (DigestValue* slot = scanner.ReadDigestMember(digests, value)) *slot = value;
    scanner.SkipToNextMember();
    scanner.SkipWhiteSpace();
  }
  return digests;
}
