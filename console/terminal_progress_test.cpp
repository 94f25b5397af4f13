/*
 * Compares the text functions with tables of inputs and exact strings, and gives the rate window
 * and the display their times as plain arguments, so that no test has to wait. The display test
 * passes -1 as the terminal: the size request fails on it and the width falls back to
 * kAssumedColumns, so the result does not depend on where the tests run.
 */
#include "console/terminal_progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

TEST(BinarySize, OneDecimalInTheLargestUnitBelow1024) {
  // 1048524 is the largest count still shown in KiB: 1023.949 rounds to 1023.9, while one byte
  // more rounds to 1024.0 and moves on to MiB. INT64_MAX reaches the last unit.
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048524, "1023.9 KiB"},
      {1048575, "1.0 MiB"},  // 1023.999 KiB would read "1024.0 KiB"
      {16 * kMiB, "16.0 MiB"},
      {64 * kMiB, "64.0 MiB"},
      {5 * kMiB + 300 * kKiB, "5.3 MiB"},
      {int64_t{3} << 40, "3.0 TiB"},
      {INT64_MAX, "8.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_STREQ(BinarySize(c.bytes).Text(), c.text) << c.bytes;
}

TEST(TimeLeftText, SecondsMinutesHoursAndNothingBeyond) {
  // Pairs such as 59 and 60 or 359999 and 360000 stand on both sides of a change of form.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},          {9, "9s"},        {59, "59s"},     {60, "1m00s"},
      {65, "1m05s"},      {3599, "59m59s"}, {3600, "1h00m"}, {7380, "2h03m"},
      {359999, "99h59m"}, {360000, ""},     {-1, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(TimeLeftText(c.seconds).Text(), c.text) << c.seconds;
}

// The fields, and a bar that fills the width that is left, one column short
// of the terminal's so that the cursor never wraps.
TEST(FormatTerminalProgress, FieldsAndABarThatFillsTheWidth) {
  // In the first case the fields take 47 of the 79 usable columns and the gap 2, which leaves a
  // bar of 30: 28 inside, a quarter of them filled. The complete body has 35 columns of fields, so
  // 40 columns leave 2 for a bar, too few, and 48 leave 10.
  const struct {
    const char* name;
    ProgressState state;
    int columns;
    std::string text;
  } cases[] = {
      {"a quarter at 4 MiB/s",
       {16 * kMiB, 64 * kMiB, 4 * kMiB},
       80,
       "16.0 MiB of 64.0 MiB   25%  4.0 MiB/s  12s left  [#######                     ]"},
      {"rate unknown yet",
       {16 * kMiB, 64 * kMiB, -1},
       60,
       "16.0 MiB of 64.0 MiB   25%  [#######                      ]"},
      {"stalled: no time left to tell",
       {16 * kMiB, 64 * kMiB, 0},
       50,
       "16.0 MiB of 64.0 MiB   25%  0 B/s  [###         ]"},
      {"complete", {2048, 2048, 1024}, 40, "2.0 KiB of 2.0 KiB  100%  1.0 KiB/s"},
      {"complete, wider",
       {2048, 2048, 1024},
       48,
       "2.0 KiB of 2.0 KiB  100%  1.0 KiB/s  [########]"},
      {"beyond the size", {4096, 2048, -1}, 40, "4.0 KiB of 2.0 KiB  200%  [###########]"},
      {"almost done is not 100%", {999999, 1000000, -1}, 29, "976.6 KiB of 976.6 KiB   99%"},
      {"too narrow: cut", {16 * kMiB, 64 * kMiB, 4 * kMiB}, 21, "16.0 MiB of 64.0 MiB"},
      {"unknown size", {3 * kMiB, 0, 512 * kKiB}, 80, "3.0 MiB  512.0 KiB/s"},
      {"unknown size, no rate yet", {100, 0, -1}, 80, "100 B"},
  };
  for (const auto& c : cases) {
    const Estring text = FormatTerminalProgress(c.state, c.columns);
    EXPECT_EQ(std::string(text.Text()), c.text) << c.name;
    EXPECT_LT(text.Length(), static_cast<uint32_t>(c.columns)) << c.name;
  }
}

TEST(FormatTerminalProgress, TheBarTakesEveryColumnThatIsLeft) {
  const ProgressState half = {kMiB, 2 * kMiB, -1};
  const std::string fields = "1.0 MiB of 2.0 MiB   50%  ";
  for (int columns : {36, 80, 132, 300}) {
    const std::string text = FormatTerminalProgress(half, columns).Text();
    EXPECT_EQ(text.size(), static_cast<size_t>(columns - 1)) << columns;
    EXPECT_EQ(text.substr(0, fields.size()), fields) << columns;
    // Two columns go to the brackets. The bar cuts fractions off, so an odd number leaves the
    // spare column blank: 36 columns give 7 inside, 3 filled and 4 blank.
    const size_t inside = static_cast<size_t>(columns - 1) - fields.size() - 2;
    EXPECT_EQ(text.substr(fields.size()),
              "[" + std::string(inside / 2, '#') + std::string(inside - inside / 2, ' ') + "]")
        << columns;
  }
}

// Samples at the times a display is drawn: the rate is that of the last
// five seconds, not since the start.
TEST(RateWindow, CountsOnlyTheLastSeconds) {
  // In the last case the sample at 7000 makes the one at 2000 the oldest kept: 104000 bytes in 5
  // seconds are 20800 a second.
  const struct {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> samples;  // (ms, count) after the first (0, 0)
    int64_t rate;
  } cases[] = {
      {"no time yet", {}, -1},
      {"one second", {{1000, 4096}}, 4096},
      {"steady", {{1000, 1000}, {2000, 2000}, {3000, 3000}}, 1000},
      {"a stall ten seconds ago no longer counts",
       {{10000, 0}, {11000, 8 * kMiB}, {12000, 16 * kMiB}, {15000, 40 * kMiB}},
       8 * kMiB},
      {"the window reaches back to the newest sample five seconds old",
       {{1000, 1000}, {2000, 2000}, {6000, 6000}, {7000, 106000}},
       20800},
  };
  for (const auto& c : cases) {
    RateWindow window(0, 0);
    for (const auto& [ms, count] : c.samples) window.Take(ms, count);
    EXPECT_EQ(window.BytesPerSecond(), c.rate) << c.name;
  }
}

TEST(RateWindow, KeepsWorkingPastItsRoomForSamples) {
  RateWindow window(0, 0);
  // At 10 ms a step the ring fills long before the window is over, so the limit on samples drops
  // the old ones here. The pace is steady, so the rate is the same from whichever sample is
  // oldest.
  for (int64_t i = 1; i <= 5 * RateWindow::kSamples; ++i) window.Take(i * 10, i * 100);
  EXPECT_EQ(window.BytesPerSecond(), 10000);
}

// The display of a body, made when the console draws it, at the times the
// test gives.
TEST(TerminalProgress, MakesTheDisplayForTheCountAtTheTimeOfDrawing) {
  TerminalProgress progress(64 * kMiB, -1, 1000);
  char text[512];
  // Drawn at the start time: no time has passed, so the bar follows the percentage with no rate
  // between them.
  size_t length = progress.Make(text, sizeof text, 1000);
  EXPECT_EQ(std::string(text, length).substr(0, 27), "0 B of 64.0 MiB    0%  [   ");
  progress.SetCount(16 * kMiB);
  // 16 MiB in the 4 seconds since the start are 4 MiB/s, and the remaining 48 MiB take 12 seconds.
  length = progress.Make(text, sizeof text, 5000);
  EXPECT_EQ(std::string(text, length).substr(0, 47),
            "16.0 MiB of 64.0 MiB   25%  4.0 MiB/s  12s left");
  length = progress.Make(text, 10, 5000);
  EXPECT_EQ(std::string(text, length), "16.0 MiB o") << "cut to the room given";
}

}  // namespace
