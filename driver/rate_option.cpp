/*
 * Reads digits, then at most one suffix letter, and refuses the text at the first character that
 * fits neither.
 */
#include "driver/rate_option.h"

namespace {

// The power of 1024 a suffix stands for; -1 when it is none.
int SuffixShift(char suffix) {
  switch (suffix) {
    case 'k':
    case 'K':
      return 10;
    case 'm':
    case 'M':
      return 20;
    case 'g':
    case 'G':
      return 30;
    default:
      return -1;
  }
}

const char kRateHint[] = " for --limit-rate (bytes per second, as 500k or 2M)";

}  // namespace

bool ParseRate(const Estring& text, int64_t& bytes_per_second) {
  const char* at = text.Text();
  int64_t value = 0;
  bool any_digit = false;
  for (; *at >= '0' && *at <= '9'; ++at) {
    const int digit = *at - '0';
    // Tested before multiplying, so value * 10 + digit never passes kMaxRate.
    if (value > (kMaxRate - digit) / 10) return false;
    value = value * 10 + digit;
    any_digit = true;
  }
  if (!any_digit) return false;
  int shift = 0;
  if (*at != '\0') {
    shift = SuffixShift(*at++);
    if (shift < 0 || *at != '\0') return false;
  }
  // Shifts the limit down rather than value up, which could overflow: for "G" the limit is 2^32,
  // so 4294967296G passes and 4294967297G does not.
  if (value == 0 || value > (kMaxRate >> shift)) return false;
  bytes_per_second = value << shift;
  return true;
}

Estring InvalidRateLine(const Estring& word) { return "Error: invalid rate " + word + kRateHint; }

Estring MissingRateLine() { return Estring("Error: no rate") + kRateHint; }
