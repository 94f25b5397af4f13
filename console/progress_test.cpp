/*
 * Checks that a progress line reads the same whichever way it is made. FormatProgress is first
 * held against literal lines and against what printf writes. It then serves as the reference for a
 * long-lived ProgressLine, which counts digits up in place, and for the lines a ProgressDisplay
 * sends through a ConsoleBuffer, so a fault in it shows in the later tests too. The random cases
 * use fixed seeds, so a failing run repeats.
 */
#include "console/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testing/recorded_console.h"

namespace {

TEST(FormatProgress, CountSizeAndRate) {
  struct Case {
    int64_t written;
    int64_t announced;
    std::time_t start;
    // The rate needs now later than start: 1024 bytes over 4 s read 256 cps, while an equal or
    // earlier clock leaves the part out, which keeps the division from a zero elapsed time.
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
    // Divides first and multiplies by 100 after, as PutPercent does; another order could round to
    // a different double and so to other hundredths.
    std::snprintf(text, sizeof text, "Progress: %lld/%lld bytes %.2f%%\t\t\r",
                  static_cast<long long>(written), static_cast<long long>(announced),
                  static_cast<double>(written) / static_cast<double>(announced) * 100.0);
    return std::string(text);
  };
  // 1 of 800 is 12.5 hundredths, a tie that QuickHundredths hands to the floating point way. 0 of
  // -5 gives a negative zero, which must keep its sign as "-0.00".
  std::vector<std::pair<int64_t, int64_t>> pairs = {{1, 8},
                                                    {3, 8},
                                                    {1, 800},
                                                    {3, 800},
                                                    {5, 800},
                                                    {0, -5},
                                                    {-1, 3},
                                                    {1, 3},
                                                    {2, 3},
                                                    {1, 7},
                                                    {999, 1000},
                                                    {1, 1 << 30},
                                                    {7, 16},
                                                    {INT64_MAX, 1},
                                                    {INT64_MIN, 7},
                                                    {1LL << 52, 3},
                                                    {123456789012345LL, 1000}};
  for (int i = 0; i < 300000; ++i) {
    // The shift of 0 to 62 bits spreads the sizes over the powers of two, so both the integer way
    // and the one for sizes above 2^50 are run.
    int64_t announced = static_cast<int64_t>(random() >> (random() % 63)) + 1;
    int64_t written = static_cast<int64_t>(random() % (static_cast<uint64_t>(announced) * 3 + 1));
    pairs.emplace_back(written, announced);
  }
  for (const auto& [written, announced] : pairs) {
    ASSERT_EQ(expected(written, announced), FormatProgress(written, announced, 0, 0).Text())
        << written << " of " << announced;
  }
}

// Each line of a body comes from the one before it; whatever the counts and
// the clock do, it must read exactly as a line made from scratch.
TEST(ProgressLine, EveryLineReadsAsOneMadeAfresh) {
  // The sizes pick different ways through the code. Near ties, 262144 of 8388608 is exactly 3.125%
  // and must read 3.12, to even; the last case begins above the quick count limit, 2^40.
  struct Case {
    const char* name;
    int64_t announced;
    int64_t first;
    int64_t last_step;  // steps of 1024 with, now and then, one up to this
  } cases[] = {
      {"a GiB", 1LL << 30, 0, 1024},
      {"a hundredth a step", 10000 * 1024 + 7, 0, 1024},
      {"a TiB, long runs of one percentage", 1LL << 40, 0, 1 << 20},
      {"size not a multiple", 3000017, 0, 5000},
      {"unknown size", 0, 0, 1024},
      {"small size", 7, 0, 3},
      {"beyond the announced size", 2048, 0, 4096},
      {"negative size", -5, -3000, 1024},
      {"near ties", 8 * 1024 * 1024, 0, 1},
      {"large counts", 5000000000000LL, 2000000000000LL, 1LL << 30},
      {"beyond the quick limits", 1LL << 52, (1LL << 41) - 40960, 4096},
  };
  std::mt19937_64 random(20261221);
  for (const Case& c : cases) {
    const std::time_t start = 1000;
    // One object serves all the steps of a case, because the state kept between calls is what is
    // tested.
    ProgressLine line(c.announced, start);
    int64_t count = c.first;
    // Two ticks of the clock pass before a rate appears, so lines without one are counted up as
    // well.
    std::time_t now = start - 1;
    for (int i = 0; i < 20000; ++i) {
      // Mostly equal steps of 1024 keep the running quotients on their short way; a step back or a
      // new second makes CountUp give up and Make start over.
      switch (random() % 16) {
        case 0:
          count += static_cast<int64_t>(random() % static_cast<uint64_t>(c.last_step + 1));
          break;
        case 1:
          count -= static_cast<int64_t>(random() % 3000);
          break;
        case 2:
          now += 1;
          break;
        default:
          count += 1024;
      }
      size_t length = 0;
      const char* text = line.Text(count, now, length);
      // This line comes from a ProgressLine used once, so it has nothing to count up from.
      Estring fresh = FormatProgress(count, c.announced, start, now);
      ASSERT_STREQ(fresh.Text(), text) << c.name << ": " << count << " at " << now;
      // ShowBetween passes this length on to the console buffer, so it must be right as well as
      // the text.
      ASSERT_EQ(fresh.Length(), length) << c.name << ": " << count;
    }
  }
}

// The lines of a body go into the console buffer; they reach the console
// when it is flushed.
TEST(ProgressDisplay, ShowsTheLinesDueInOrder) {
  struct Case {
    bool quiet;
    int64_t announced;
    // A count that ends one range and begins the next, such as 1024, must be shown once.
    std::vector<std::pair<int64_t, int64_t>> ranges;  // (from, to]
    std::vector<int64_t> points;
  } cases[] = {
      {false, 2500, {{0, 2500}}, {1024, 2048, 2500}},
      {false, 2500, {{0, 1000}, {1000, 1024}, {1024, 3000}}, {1024, 2048, 2500}},
      {true, 2500, {{0, 1024}, {1024, 3000}}, {2500}},
      {false, 0, {{0, 3000}, {3000, 3071}, {3071, 3072}}, {1024, 2048, 3072}},
      {true, 0, {{0, 3000}}, {}},
      {false, 1500, {{0, 3000}}, {1024, 1500, 2048}},
      {false, 5000, {{4095, 4096}, {5000, 5000}}, {4096}},
  };
  // A start far ahead of the clock keeps the rate out of the lines, so the expected text does not
  // depend on the second the display reads.
  const std::time_t future = CurrentSeconds() + 100000;
  for (const Case& c : cases) {
    std::string expected;
    for (int64_t point : c.points) expected += FormatProgress(point, c.announced, future, 0).Text();
    RecordedConsole console;
    {
      ProgressDisplay display(c.quiet, c.announced, future, console.Buffer());
      for (const auto& [from, to] : c.ranges) display.ShowBetween(from, to);
      display.Console().Flush();
    }
    EXPECT_EQ(expected, console.Take()) << "quiet " << c.quiet << ", announced " << c.announced;
  }
}

TEST(CurrentSeconds, FollowsTheCalendarClockToTheNearestSecond) {
  std::time_t truncated = std::time(nullptr);
  std::time_t rounded = CurrentSeconds();
  EXPECT_GE(rounded, truncated);
  // At half a second or more CurrentSeconds rounds up, so it may be one ahead of the truncated
  // clock, which is read again here in case a second has passed.
  EXPECT_LE(rounded, std::time(nullptr) + 1);
}

}  // namespace
