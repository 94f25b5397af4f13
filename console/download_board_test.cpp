/*
 * Pins down how a long name is shortened and the exact bytes of a drawn frame. The frame tests
 * compare the escape sequences at its start first, then split the rest into lines to check order,
 * count and width.
 */
#include "console/download_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// The line end that closes a frame yields no extra empty entry here, so one result, two rows and a
// total count as 4.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ShortName, KeepsBothEndsOfALongName) {
  EXPECT_STREQ("short.bin", ShortName("short.bin", 12).Text());
  // Width 21 leaves 18 bytes beside the dots: 9 from the front, 9 from the end.
  EXPECT_STREQ("model-wei...00099.bin", ShortName("model-weights-00017-of-00099.bin", 21).Text());
  EXPECT_STREQ("ab", ShortName("abcdef", 2).Text());
}

// A frame goes back over the earlier one, writes the finished lines to
// stay, one row per download and the total, none wider than the terminal.
TEST(DrawBoard, ReplacesTheEarlierFrameAndFitsTheWidth) {
  BoardFrame frame;
  frame.EarlierLines = 3;
  const std::string result = "Failed http://h/a.bin (a.bin): " + std::string(60, 'r');
  frame.Finished = {result.c_str()};
  ProgressState known;
  known.Count = 16 << 20;
  known.Announced = 64 << 20;
  known.BytesPerSecond = 1 << 20;
  ProgressState unknown;
  unknown.Count = 5000;
  frame.Rows = {{"b.bin", known}, {Estring(std::string(200, 'n').c_str()), unknown}};
  frame.Total = "1 of 3 done, 2 under way, 0 failed";
  const int columns = 60;
  const std::string drawn = DrawBoard(frame, columns);

  ASSERT_EQ(0u, drawn.rfind("\x1b[3A\r\x1b[J", 0)) << drawn;
  const std::vector<std::string> lines = LinesOf(drawn.substr(drawn.find("\x1b[J") + 3));
  ASSERT_EQ(4u, lines.size()) << drawn;
  EXPECT_EQ(result, lines[0]) << "a result line stays whole";
  EXPECT_EQ(0u, lines[1].rfind("b.bin  16.0 MiB of 64.0 MiB", 0)) << lines[1];
  EXPECT_NE(std::string::npos, lines[2].find("...")) << lines[2];
  EXPECT_EQ("1 of 3 done, 2 under way, 0 failed", lines[3]);
  // Starts at 1 because the result line, 91 bytes on 60 columns, may wrap. The comparison is
  // strict since the last column stays free.
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(static_cast<int>(lines[i].size()), columns) << lines[i];
  }
  EXPECT_EQ('\n', drawn.back());
}

TEST(DrawBoard, TheFirstFrameGoesBackOverNothing) {
  BoardFrame frame;
  frame.Total = "0 of 1 done";
  // No cursor-up sequence may appear here: terminals take a count of 0 as 1 and would climb over a
  // foreign line.
  EXPECT_EQ("\r\x1b[J0 of 1 done\n", DrawBoard(frame, 80));
}

}  // namespace
