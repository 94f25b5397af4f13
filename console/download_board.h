// The terminal's view of a run with several downloads: one line for each
// download under way and a total line below them, drawn in place, while the
// result of each download that ends is written above them and stays.
//
//   Downloaded http://h/a.bin (a.bin)
//   b.bin  16.0 MiB of 64.0 MiB  25%  5.3 MiB/s  9s left  [###      ]
//   c.bin  1.2 MiB  800.0 KiB/s
//   3 of 40 done, 2 under way, 0 failed  17.2 MiB  6.1 MiB/s
//
// A frame takes the place of the one before: the cursor goes up over the
// earlier frame's lines and everything below it is erased. Every row and
// the total stay within the terminal's width, so that none wraps and the
// count of lines to go back over is exact; a result line is written whole,
// as it stays above them. Text from outside (names, result lines)
// reaches the board in its visible form already (console.h).
#ifndef TUGLINE_CONSOLE_DOWNLOAD_BOARD_H
#define TUGLINE_CONSOLE_DOWNLOAD_BOARD_H

#include <algorithm>
#include <string>
#include <vector>

#include "console/terminal_progress.h"
#include "text/estring.h"

struct BoardRow {
  Estring Name;
  ProgressState State;
};

struct BoardFrame {
  int EarlierLines = 0;           // lines of the frame on the screen now
  std::vector<Estring> Finished;  // result lines, to stay above the board
  std::vector<BoardRow> Rows;     // the downloads under way
  Estring Total;                  // the total line's text
};

// The bytes that draw frame on a terminal columns wide; it leaves the
// cursor at the start of the line below the new frame, which has
// Rows.size() + 1 lines.
std::string DrawBoard(const BoardFrame& frame, int columns);

// The name as a row shows it: at most width bytes, a longer one cut in its
// middle with "..." (its end, often the part that tells files apart, stays).
Estring ShortName(const Estring& name, int width);

#endif  // TUGLINE_CONSOLE_DOWNLOAD_BOARD_H
