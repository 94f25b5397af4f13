/*
 * Holds the progress line to its exact characters. FormatProgress takes both times as arguments,
 * so hand-written lines and snprintf's output can be compared with it without a clock.
 * ShowProgress reads the clock itself, so its output is captured with a start time that keeps the
 * changing rate out. CurrentSeconds is checked between two clock readings.
 */
#include "driver/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <utility>
#include <vector>
#include <string>

namespace {

TEST(FormatProgress, CountSizeAndRate) {
  // The INT64_MAX row needs a rate worked out in integers: as a double the count becomes 2^63 and
  // would end in 808, not 807.
  struct Case {
    int64_t written;
    int64_t announced;
    std::time_t start;
    std::time_t now;
    const char* line;
  } cases[] = {
      {1024, 2048, 1000, 1004, "Progress: 1024/2048 bytes 50.00% 256 cps\t\t\r"},
      {1024, 2048, 1000, 1000, "Progress: 1024/2048 bytes 50.00%\t\t\r"},
      {1024, 2048, 1000, 999, "Progress: 1024/2048 bytes 50.00%\t\t\r"},
      {1024, 0, 1000, 1000, "Progress: 1024\t\t\r"},
      {3000, 0, 1000, 1002, "Progress: 3000 1500 cps\t\t\r"},
      {1000, 3000, 1000, 1003, "Progress: 1000/3000 bytes 33.33% 333 cps\t\t\r"},
      {2, 3, 0, 0, "Progress: 2/3 bytes 66.67%\t\t\r"},
      {5000, 1000, 0, 0, "Progress: 5000/1000 bytes 500.00%\t\t\r"},
      {5, -5, 0, 0, "Progress: 5/-5 bytes -100.00%\t\t\r"},
      {5000000000LL, 10000000000LL, 1000, 1001,
       "Progress: 5000000000/10000000000 bytes 50.00% 5000000000 cps\t\t\r"},
      {INT64_MAX, 1, 0, 1,
       "Progress: 9223372036854775807/1 bytes 922337203685477580800.00% "
       "9223372036854775807 cps\t\t\r"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.line, FormatProgress(c.written, c.announced, c.start, c.now).Text())
        << c.written << " of " << c.announced << " after " << (c.now - c.start) << " s";
  }
}

// The percentage is formatted by hand; it must read exactly as "%.2f" of
// the same double, ties and all, at every scale a download can reach.
TEST(FormatProgress, PercentReadsAsPrintfWrites) {
  std::mt19937_64 random(20261220);
  auto expected = [](int64_t written, int64_t announced) {
    char text[160];
    // Divides before multiplying by 100; the other order can round to a different double and so to
    // other digits.
    std::snprintf(text, sizeof text, "Progress: %lld/%lld bytes %.2f%%\t\t\r",
                  static_cast<long long>(written), static_cast<long long>(announced),
                  static_cast<double>(written) / static_cast<double>(announced) * 100.0);
    return std::string(text);
  };
  // Picked by hand: 1 of 800 is 0.125%, halfway between two printed values, and 0 of -5 is
  // negative zero, printed as "-0.00".
  std::vector<std::pair<int64_t, int64_t>> pairs = {
      {1, 8},   {3, 8},     {1, 800},  {3, 800},   {5, 800},   {0, -5},   {-1, 3},
      {1, 3},   {2, 3},     {1, 7},    {999, 1000}, {1, 1 << 30}, {7, 16}, {INT64_MAX, 1},
      {INT64_MIN, 7}, {1LL << 52, 3}, {123456789012345LL, 1000}};
  for (int i = 0; i < 300000; ++i) {
    // The random shift spreads sizes over all magnitudes; unshifted, nearly all would be huge. A
    // shift of 62 leaves two bits, so announced is 1 to 4.
    int64_t announced = static_cast<int64_t>(random() >> (random() % 63)) + 1;
    int64_t written = static_cast<int64_t>(random() % (static_cast<uint64_t>(announced) * 3 + 1));
    pairs.emplace_back(written, announced);
  }
  for (const auto& [written, announced] : pairs) {
    ASSERT_EQ(expected(written, announced),
              FormatProgress(written, announced, 0, 0).Text())
        << written << " of " << announced;
  }
}

TEST(ShowProgress, WritesTheLineWithoutLineEnd) {
  // A start time the clock has not reached leaves out the rate.
  std::time_t future = CurrentSeconds() + 100000;
  ::testing::internal::CaptureStdout();
  ShowProgress(7, 9, future);
  ShowProgress(9, 9, future);
  EXPECT_EQ("Progress: 7/9 bytes 77.78%\t\t\rProgress: 9/9 bytes 100.00%\t\t\r",
            ::testing::internal::GetCapturedStdout());
}

TEST(CurrentSeconds, FollowsTheCalendarClockToTheNearestSecond) {
  std::time_t truncated = std::time(nullptr);
  std::time_t rounded = CurrentSeconds();
  EXPECT_GE(rounded, truncated);
  // Rounding may run ahead of the truncated clock by one: 10.6 s gives 11 against 10.
  EXPECT_LE(rounded, std::time(nullptr) + 1);
}

}  // namespace
