#include "console/download_board.h"

namespace {

// A row's name takes at most this share of the width, so that its
// progress keeps room.
constexpr int kNameShare = 3;
constexpr int kMinNameWidth = 8;

// The last line is never filled, so that the cursor does not wrap.
Estring FitWidth(const Estring& text, int columns) {
  const int room = columns > 1 ? columns - 1 : 1;
  return static_cast<int>(text.Length()) <= room ? text : text.Left(room);
}

}  // namespace

Estring ShortName(const Estring& name, int width) {
  const int length = static_cast<int>(name.Length());
  if (length <= width) return name;
  if (width <= 3) return name.Left(width);
  const int tail = (width - 3) / 2;
  const int head = width - 3 - tail;
  return name.Left(head) + "..." + name.Right(static_cast<uint32_t>(tail));
}

std::string DrawBoard(const BoardFrame& frame, int columns) {
  std::string out;
  if (frame.EarlierLines > 0) out += "\x1b[" + std::to_string(frame.EarlierLines) + "A";
  out += "\r\x1b[J";
  // Result lines stay above the board: one that wraps moves no later frame.
  for (const Estring& line : frame.Finished) {
    out += line.Text();
    out += '\n';
  }
  const int name_width = std::max(kMinNameWidth, columns / kNameShare);
  for (const BoardRow& row : frame.Rows) {
    const Estring name = ShortName(row.Name, name_width);
    const int rest = columns - static_cast<int>(name.Length()) - 2;
    const Estring line = name + "  " + FormatTerminalProgress(row.State, rest);
    out += FitWidth(line, columns).Text();
    out += '\n';
  }
  out += FitWidth(frame.Total, columns).Text();
  out += '\n';
  return out;
}
