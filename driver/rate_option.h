// The value of "--limit-rate": bytes per second, a whole number above 0 with
// an optional suffix for a power of 1024, in either case: "k" (KiB), "m"
// (MiB) or "g" (GiB). "500k" is 512000, "2M" is 2097152. Anything else (a
// sign, a fraction, spaces, another suffix, 0, a value past 2^62) is refused,
// so that a typing error is never taken for a rate.
#ifndef TUGLINE_DRIVER_RATE_OPTION_H
#define TUGLINE_DRIVER_RATE_OPTION_H

#include <cstdint>

#include "text/estring.h"

// The largest rate taken: far above any link, and small enough that the
// arithmetic on it can never overflow.
constexpr int64_t kMaxRate = int64_t{1} << 62;

// True with bytes_per_second set when text is a rate; false, leaving it as
// it was, when not.
bool ParseRate(const Estring& text, int64_t& bytes_per_second);

// "Error: invalid rate WORD for --limit-rate (bytes per second, as 500k or
// 2M)", the word as typed; for a missing word, the same without it.
Estring InvalidRateLine(const Estring& word);
Estring MissingRateLine();

#endif  // TUGLINE_DRIVER_RATE_OPTION_H
