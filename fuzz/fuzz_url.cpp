// URL parsing, rebuilding and masking on any text: the input up to its first
// zero byte, which is all an Estring can hold.
//
// Invariants besides surviving every input:
//   - the parts are those of a plain model of the parse rules below (the port
//     only when its digits fit in 32 bits, as the wrap-around of longer ones
//     is the parser's own choice; without one, 443 for https in any letter
//     case and 80 for every other scheme);
//   - HostName never contains '@' or '/', nor ':' unless it begins with '['
//     (a host in brackets, whose port follows its ']');
//   - ToString gives the same text twice, and a second URL from the same
//     input has the same parts;
//   - a URL built from ToString has the same parts again (the rebuilt text is
//     a fixed point);
//   - MaskedUrlText is ToString with the password, the text after the first
//     ':' of UserInfo, replaced by the one mask that every URL gets; without
//     a ':' it is ToString itself, and an empty password may stay as it is.
// Texts are compared byte by byte: Estring's own comparison ignores case.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "text/estring.h"
#include "url/url.h"

namespace {

constexpr int32_t kHttpPort = 80;
constexpr int32_t kHttpsPort = 443;

struct UrlParts {
  std::string scheme;
  std::string user_info;
  std::string host_name;
  int32_t port_number = kHttpPort;
  bool port_known = true;  // false when the port's digits overflow 32 bits
  std::string path;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool AllLetters(const std::string& text) {
  for (char c : text) {
    if (!IsAsciiLetter(c)) return false;
  }
  return true;
}

bool IsHttpsScheme(const std::string& scheme) {
  const std::string https = "https";
  if (scheme.size() != https.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char lower =
        scheme[i] >= 'A' && scheme[i] <= 'Z' ? static_cast<char>(scheme[i] + 32) : scheme[i];
    if (lower != https[i]) return false;
  }
  return true;
}

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Decimal conversion as atoi reads a text; known is false when the value
// does not fit in 32 bits, where atoi promises nothing.
int32_t DecimalValue(const std::string& text, bool& known) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int64_t value = 0;
  known = true;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT64_C(2147483648)) {
      known = false;
      return 0;
    }
  }
  if (negative) value = -value;
  if (value > INT32_MAX) known = false;
  return known ? static_cast<int32_t>(value) : 0;
}

UrlParts ModelParts(std::string rest) {
  UrlParts parts;
  std::size_t colon = rest.find(':');
  if (colon != std::string::npos && AllLetters(rest.substr(0, colon)) &&
      rest.compare(colon, 3, "://") == 0) {
    parts.scheme = rest.substr(0, colon);
    rest = rest.substr(colon + 3);
  } else {
    parts.scheme = "http";
  }
  std::size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    parts.user_info = rest.substr(0, at);
    rest = rest.substr(at + 1);
  }
  std::size_t slash = rest.find('/');
  std::string host_part = rest.substr(0, slash);
  if (slash != std::string::npos) parts.path = rest.substr(slash);
  std::size_t close = host_part.find(']');
  bool bracketed = !host_part.empty() && host_part[0] == '[' && close != std::string::npos;
  std::size_t port_colon = host_part.find(':', bracketed ? close : 0);
  parts.host_name = host_part.substr(0, port_colon);
  if (port_colon != std::string::npos) {
    parts.port_number = DecimalValue(host_part.substr(port_colon + 1), parts.port_known);
  } else if (IsHttpsScheme(parts.scheme)) {
    parts.port_number = kHttpsPort;
  }
  return parts;
}

UrlParts PartsOf(const ParsedUrl& url) {
  UrlParts parts;
  parts.scheme = url.Scheme.Text();
  parts.user_info = url.UserInfo.Text();
  parts.host_name = url.HostName.Text();
  parts.port_number = url.PortNumber;
  parts.path = url.Path.Text();
  return parts;
}

bool SameParts(const UrlParts& a, const UrlParts& b) {
  bool same_port = !a.port_known || !b.port_known || a.port_number == b.port_number;
  return a.scheme == b.scheme && a.user_info == b.user_info && a.host_name == b.host_name &&
         same_port && a.path == b.path;
}

// The text that MaskedUrlText puts in place of a password.
const std::string& PasswordMask() {
  static const std::string mask = [] {
    const std::string prefix = "http://user:";
    const std::string suffix = "@host/";
    ParsedUrl sample(Estring("http://user:secret@host/"));
    std::string masked = MaskedUrlText(sample).Text();
    bool framed = masked.size() >= prefix.size() + suffix.size() &&
                  masked.compare(0, prefix.size(), prefix) == 0 &&
                  masked.compare(masked.size() - suffix.size(), suffix.size(), suffix) == 0;
    FuzzCheck(framed, "a masked URL keeps the user name, the host and the path");
    std::string found = masked.substr(prefix.size(), masked.size() - prefix.size() - suffix.size());
    FuzzCheck(!found.empty() && found.find("secret") == std::string::npos,
              "the mask is not empty and shows nothing of the password");
    return found;
  }();
  return mask;
}

void CheckMasked(const ParsedUrl& url, const std::string& rebuilt) {
  std::string masked = MaskedUrlText(url).Text();
  std::string user_info = url.UserInfo.Text();
  std::size_t colon = user_info.find(':');
  if (colon == std::string::npos) {
    FuzzCheck(masked == rebuilt, "without a password the masked text is ToString");
    return;
  }
  std::size_t password_start = url.Scheme.Length() + 3 + colon + 1;
  std::size_t password_length = user_info.size() - colon - 1;
  std::string expected = rebuilt;
  expected.replace(password_start, password_length, PasswordMask());
  bool unmasked_empty_password = password_length == 0 && masked == rebuilt;
  FuzzCheck(masked == expected || unmasked_empty_password,
            "the masked text is ToString with the password replaced by the mask");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.c_str();
  Estring text(input.c_str());

  ParsedUrl url(text);
  UrlParts parts = PartsOf(url);
  FuzzCheck(std::string(text.Text()) == input, "the caller's text is left unchanged");
  FuzzCheck(SameParts(parts, ModelParts(input)), "the parts follow the parse rules");
  FuzzCheck(parts.host_name.find_first_of("@/") == std::string::npos,
            "HostName holds no '@' or '/'");
  FuzzCheck(parts.host_name.find(':') == std::string::npos || parts.host_name[0] == '[',
            "only a HostName in brackets holds a ':'");

  std::string rebuilt = url.ToString().Text();
  FuzzCheck(rebuilt == url.ToString().Text(), "ToString gives the same text twice");
  ParsedUrl again(text);
  FuzzCheck(SameParts(PartsOf(again), parts), "the same text gives the same parts");

  ParsedUrl reparsed(Estring(rebuilt.c_str()));
  FuzzCheck(SameParts(PartsOf(reparsed), parts), "the rebuilt text parses into the same parts");
  FuzzCheck(rebuilt == reparsed.ToString().Text(), "the rebuilt text rebuilds unchanged");

  CheckMasked(url, rebuilt);
  return 0;
}
