/*
 * Runs ParseRate over a table of accepted and refused texts, then compares both error lines in
 * full, shared hint included.
 */
#include "driver/rate_option.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct RateCase {
  const char* text;
  bool valid;
  int64_t rate;
};

// The limit is met from both sides, with and without a suffix: 4294967296G is 2^32 * 2^30, exactly
// kMaxRate, and one more is refused. "007k" shows that leading zeros do not mean octal.
const RateCase kRateCases[] = {
    {"1", true, 1},
    {"2097152", true, 2097152},
    {"500k", true, 512000},
    {"500K", true, 512000},
    {"2m", true, 2 * 1024 * 1024},
    {"2M", true, 2 * 1024 * 1024},
    {"1g", true, int64_t{1} << 30},
    {"3G", true, int64_t{3} << 30},
    {"007k", true, 7 * 1024},
    {"4611686018427387904", true, kMaxRate},
    {"4294967296G", true, kMaxRate},
    {"4611686018427387905", false, 0},
    {"4294967297G", false, 0},
    {"99999999999999999999999", false, 0},
    {"", false, 0},
    {"0", false, 0},
    {"0k", false, 0},
    {"k", false, 0},
    {"-1", false, 0},
    {"+1", false, 0},
    {"1.5M", false, 0},
    {"2MB", false, 0},
    {"2 M", false, 0},
    {" 2M", false, 0},
    {"2T", false, 0},
    {"2b", false, 0},
    {"fast", false, 0},
};

TEST(RateOptionTest, ReadsWholeNumbersWithAnOptionalBinarySuffix) {
  for (const RateCase& c : kRateCases) {
    // No row yields -7, so finding it afterwards proves that a refused text left the caller's
    // variable untouched.
    int64_t rate = -7;
    EXPECT_EQ(ParseRate(c.text, rate), c.valid) << "'" << c.text << "'";
    EXPECT_EQ(rate, c.valid ? c.rate : -7) << "'" << c.text << "'";
  }
}

TEST(RateOptionTest, TheLinesNameTheWordAndTheForm) {
  EXPECT_EQ(std::string(InvalidRateLine("2MB").Text()),
            "Error: invalid rate 2MB for --limit-rate (bytes per second, as 500k or 2M)");
  EXPECT_EQ(std::string(MissingRateLine().Text()),
            "Error: no rate for --limit-rate (bytes per second, as 500k or 2M)");
}

}  // namespace
