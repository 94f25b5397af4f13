// WildcardMatch on a pattern and a text taken from the input: the pattern is
// the bytes before the first line feed, the text the bytes after it (each up
// to its first zero byte, as the matcher sees terminated strings).
//
// The matcher's time grows exponentially with the '*' of a pattern, which
// callers keep short. So that this cost does not pass for a hang, a pattern
// is cut at 24 bytes and before its third '*', and a text at 32 bytes.
//
// Besides surviving every input, the matcher must:
//   - answer 0 or 1;
//   - match every text with "*";
//   - give one result for a text in upper and in lower case;
//   - for a pattern without '*', '?', '[' or '{', answer whether pattern and
//     text are equal up to the case of ASCII letters (so such a text also
//     matches itself);
//   - give "?" + pattern on c + text (c not the end) the result of pattern on
//     text;
//   - match "*" + pattern on any text that ends in a text the pattern matches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "url/wildcard.h"

namespace {

constexpr std::size_t kMaxPatternBytes = 24;
constexpr int kMaxPatternStars = 2;
constexpr std::size_t kMaxTextBytes = 32;

std::string Terminated(const std::string& bytes) { return std::string(bytes.c_str()); }

std::string CutPattern(std::string pattern) {
  pattern = Terminated(pattern).substr(0, kMaxPatternBytes);
  int stars = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*' && ++stars > kMaxPatternStars) return pattern.substr(0, i);
  }
  return pattern;
}

std::string CaseFolded(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool HasSpecialCharacter(const std::string& pattern) {
  return pattern.find_first_of("*?[{") != std::string::npos;
}

int Match(const std::string& pattern, const std::string& text) {
  return WildcardMatch(pattern.c_str(), text.c_str());
}

void CheckPlainPattern(const std::string& pattern, const std::string& text, int result) {
  if (HasSpecialCharacter(pattern)) return;
  bool equal = CaseFolded(pattern, true) == CaseFolded(text, true);
  FuzzCheck(result == (equal ? 1 : 0),
            "a pattern without special characters matches exactly its own text, in any case");
}

void CheckPrefixes(const std::string& pattern, const std::string& text, int result) {
  FuzzCheck(Match("?" + pattern, "x" + text) == result,
            "\"?\" + pattern on one more leading character gives the pattern's result");
  if (result == 1) {
    FuzzCheck(Match("*" + pattern, "any" + text) == 1,
              "\"*\" + pattern matches any prefix before a matching text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t line_feed = input.find('\n');
  std::string pattern = CutPattern(input.substr(0, line_feed));
  std::string text;
  if (line_feed != std::string::npos) {
    text = Terminated(input.substr(line_feed + 1)).substr(0, kMaxTextBytes);
  }

  int result = Match(pattern, text);
  FuzzCheck(result == 0 || result == 1, "the result is 0 or 1");
  FuzzCheck(Match("*", text) == 1, "\"*\" matches every text");
  FuzzCheck(Match(pattern, CaseFolded(text, true)) == result &&
                Match(pattern, CaseFolded(text, false)) == result,
            "the case of the text's letters does not change the result");
  if (!HasSpecialCharacter(text)) {
    FuzzCheck(Match(text, text) == 1, "a text without special characters matches itself");
  }
  CheckPlainPattern(pattern, text, result);
  CheckPrefixes(pattern, text, result);
  return 0;
}
