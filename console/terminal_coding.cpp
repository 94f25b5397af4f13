#include "console/terminal_coding.h"

#include <cstdlib>
#include <cstring>

#include "text/ascii.h"

namespace {

bool IsAsciiLetterOrDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char* FirstNamed(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* names[] = {lc_all, lc_ctype, lang};
  for (const char* name : names) {
    if (name != nullptr && *name != '\0') return name;
  }
  return "C";
}

// The codeset of language[_territory][.codeset][@modifier] with its letters
// and digits only, the form in which the C library compares codesets.
Estring CodesetOf(const char* locale) {
  Estring codeset;
  const char* dot = std::strchr(locale, '.');
  if (dot == nullptr) return codeset;
  for (const char* c = dot + 1; *c != '\0' && *c != '@'; ++c) {
    if (IsAsciiLetterOrDigit(*c)) codeset += *c;
  }
  return codeset;
}

}  // namespace

TerminalCoding CodingOfLocale(const char* lc_all, const char* lc_ctype, const char* lang) {
  // Estring's == ignores the case of ASCII letters.
  return CodesetOf(FirstNamed(lc_all, lc_ctype, lang)) == "utf8" ? TerminalCoding::kUtf8
                                                                 : TerminalCoding::kEightBit;
}

TerminalCoding CodingOfEnvironment() {
  static const TerminalCoding coding =
      CodingOfLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  return coding;
}
