#include "url/wildcard.h"

#include <cstring>

namespace {

// Sets are kept in lower-case form, plain comparisons in upper-case form;
// only ASCII letters have a case.
int ToLower(int code) { return code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code; }

int ToUpper(char c) {
  int code = static_cast<unsigned char>(c);
  return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}

int Code(char c) { return static_cast<unsigned char>(c); }

bool SameLetter(char pattern_char, char text_char) {
  return ToUpper(pattern_char) == ToUpper(text_char);
}

bool OpensSet(const char* position) {
  return *position == '[' && std::strchr(position + 1, ']') != nullptr;
}

// One alternative of a group, from q up to its ',' or the group's end. q is
// left on that ',' or past the end, s after the text the alternative took.
// Once an element has failed, later ones are only passed over, so a ',' inside
// a set never ends the alternative.
bool MatchOneAlternative(const char*& q, const char* close, const char*& s) {
  bool failed = false;
  while (q < close && *q != ',') {
    if (OpensSet(q)) {
      if (failed) {
        q = std::strchr(q + 1, ']');
      } else {
        failed = !MatchBracketSet(q, Code(*s)) || *s == '\0';
      }
    } else if (!failed) {
      failed = *q == '?' ? *s == '\0' : !SameLetter(*q, *s);
    }
    ++q;
    // s stays on the failing character: it is not used again after a failure,
    // and the end of the text is never stepped over.
    if (!failed) ++s;
  }
  return !failed;
}

// open stands on a '{' with a '}' later in the pattern.
bool MatchAlternatives(const char* open, const char* text) {
  const char* close = std::strchr(open + 1, '}');
  const char* q = open + 1;
  while (q[-1] == ',' || q < close) {
    const char* s = text;
    if (MatchOneAlternative(q, close, s) && WildcardMatch(close + 1, s)) {
      return true;
    }
    ++q;
  }
  return false;
}

// Every length of the remaining text, the shortest first.
int MatchAfterStar(const char* rest_of_pattern, const char* text) {
  std::size_t left = std::strlen(text);
  for (std::size_t i = 0; i <= left; ++i) {
    if (WildcardMatch(rest_of_pattern, text + i)) return 1;
  }
  return 0;
}

}  // namespace

int WildcardMatch(const char* pattern, const char* text) {
  const char* p = pattern;
  const char* t = text;
  if (*p == '\0' && *t == '\0') return 1;
  for (;;) {
    if (*p == '?' && *t != '\0') {
      // any one character
    } else if (OpensSet(p)) {
      if (!MatchBracketSet(p, Code(*t)) || *t == '\0') return 0;
    } else if (*p == '*') {
      ++p;
      if (*p == '\0') return 1;
      return MatchAfterStar(p, t);
    } else {
      bool group = *p == '{' && std::strchr(p + 1, '}') != nullptr;
      if (group && MatchAlternatives(p, t)) return 1;
      // The end of the text is code 0, which no pattern character equals.
      if (!SameLetter(*p, *t)) return 0;
    }
    ++p;
    ++t;
    if (*p == '\0') return *t == '\0' ? 1 : 0;
  }
}

int MatchBracketSet(const char*& position, int c) {
  unsigned char members[256];
  const char* p = position + 1;
  bool negated = *p == '^';
  std::memset(members, negated ? 1 : 0, sizeof members);
  unsigned char mark = negated ? 0 : 1;
  if (negated) ++p;
  // The code a '-' starts its range from; negative after a member from 128 up,
  // which makes a '-' there an ordinary member.
  int range_start = 0;
  while (*p != ']') {
    if (*p == '-' && range_start >= 0) {
      ++p;
      int upper = 255;
      if (*p != ']') upper = Code(*p++);
      if (upper >= range_start) {
        for (int k = range_start; k <= upper; ++k) members[ToLower(k)] = mark;
        range_start = upper + 1;
      }
    } else if (*p == '^') {
      mark = mark ? 0 : 1;
      ++p;
    } else {
      int code = Code(*p++);
      members[ToLower(code)] = mark;
      range_start = code >= 128 ? code - 256 : code;
    }
  }
  position = p;
  return members[ToLower(c & 0xFF)];
}
