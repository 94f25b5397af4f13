// Whole-text wildcard matching: '*', '?', bracketed sets ("[a-z]", "[^0-9]")
// and braced alternatives ("{gif,png}"); ASCII letters match either case.
// No state, no heap allocation. The running time can grow exponentially with
// the number of '*' in the pattern; callers use short, fixed patterns.
#ifndef TUGLINE_URL_WILDCARD_H
#define TUGLINE_URL_WILDCARD_H

// 1 when the whole text matches the whole pattern, else 0.
int WildcardMatch(const char* pattern, const char* text);

// position stands on a '[' that has a ']' later in the pattern; builds that
// set, leaves position on its closing ']' and returns 1 when c (0..255, 0 for
// the end of the text) is in the set.
int MatchBracketSet(const char*& position, int c);

#endif  // TUGLINE_URL_WILDCARD_H
