/*
 * Turns a byte count, a size and the times of drawing into one line of text that fits the
 * terminal. Make() takes a sample into the rate window before it reads the rate back, then has the
 * count, size and rate formatted for the current width: fields first, and a bar in the columns
 * they leave. The formatting functions keep no state. SetCount() takes no sample, so the rate is
 * measured between drawings.
 */
#include "console/terminal_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "console/terminal_size.h"

namespace {

constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr int kLastUnit = 6;
// A bar narrower than this, brackets included, shows too little to be worth
// its room.
constexpr int kNarrowestBar = 7;
constexpr const char* kFieldGap = "  ";

Estring Printed(const char* format, long long first, long long second = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, first, second);
  return text;
}

// Whole percents, never 100 before the last byte.
int64_t WholePercent(int64_t count, int64_t announced) {
  // Doubles keep count * 100 from overflowing, but they round near 2^60: 2^60 - 1 of 2^60 comes
  // out as 100, which the cap below turns into 99.
  auto percent =
      static_cast<int64_t>(static_cast<double>(count) * 100.0 / static_cast<double>(announced));
  return count < announced ? std::min<int64_t>(percent, 99) : percent;
}

Estring Fields(const ProgressState& state) {
  const bool sized = state.Announced > 0;
  Estring text = BinarySize(state.Count);
  if (sized) {
    text += " of " + BinarySize(state.Announced);
    text += Printed("  %3lld%%", WholePercent(state.Count, state.Announced));
  }
  if (state.BytesPerSecond < 0) return text;
  text += kFieldGap + BinarySize(state.BytesPerSecond) + "/s";
  if (!sized || state.BytesPerSecond == 0 || state.Count >= state.Announced) return text;
  const int64_t rest = state.Announced - state.Count;
  // Rounded up, so that a small rest does not read 0s: 48 MiB at 5 MiB/s gives 9 and a remainder,
  // so 10 seconds. The rate is above 0 here, as a stalled one has returned already.
  const int64_t seconds = rest / state.BytesPerSecond + (rest % state.BytesPerSecond != 0 ? 1 : 0);
  const Estring left = TimeLeftText(seconds);
  if (left.Length() > 0) text += kFieldGap + left + " left";
  return text;
}

// Wants announced above 0, which the caller tests first. A count beyond the size is capped to a
// full bar; a quarter of 28 inner columns fills 7.
Estring Bar(int width, int64_t count, int64_t announced) {
  const int inside = width - 2;
  const double done =
      static_cast<double>(std::min(count, announced)) / static_cast<double>(announced);
  const int filled = static_cast<int>(done * inside);
  Estring bar = "[";
  for (int i = 0; i < inside; ++i) bar += i < filled ? '#' : ' ';
  bar += ']';
  return bar;
}

}  // namespace

Estring BinarySize(int64_t bytes) {
  if (bytes < 1024) return Printed("%lld B", bytes);
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < kLastUnit) {
    value /= 1024.0;
    ++unit;
  }
  // 1023.96 KiB would read "1024.0 KiB".
  if (std::round(value * 10.0) >= 10240.0 && unit < kLastUnit) {
    // 1048575 bytes are 1023.999 KiB here; the quotient 0.999999 is then written as 1.0 MiB.
    value /= 1024.0;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

Estring TimeLeftText(int64_t seconds) {
  if (seconds < 0) return "";
  if (seconds < 60) return Printed("%llds", seconds);
  if (seconds < 3600) return Printed("%lldm%02llds", seconds / 60, seconds % 60);
  if (seconds < 100 * 3600) return Printed("%lldh%02lldm", seconds / 3600, seconds / 60 % 60);
  return "";
}

Estring FormatTerminalProgress(const ProgressState& state, int columns) {
  const int room = std::max(columns - 1, 0);
  Estring text = Fields(state);
  const int length = static_cast<int>(text.Length());
  if (length > room) return text.Left(room);
  const int bar_width = room - length - static_cast<int>(std::strlen(kFieldGap));
  if (state.Announced > 0 && bar_width >= kNarrowestBar) {
    text += kFieldGap + Bar(bar_width, state.Count, state.Announced);
  }
  return text;
}

RateWindow::RateWindow(int64_t now_ms, int64_t count) : samples_{{now_ms, count}}, kept_(1) {}

void RateWindow::Take(int64_t now_ms, int64_t count) {
  if (kept_ == kSamples) {
    // A full ring gives up its oldest sample to make room. 128 samples 10 ms apart thus span 1270
    // ms, not the whole window.
    first_ = (first_ + 1) % kSamples;
    --kept_;
  }
  samples_[(first_ + kept_) % kSamples] = {now_ms, count};
  ++kept_;
  // The oldest sample kept is the newest one that is at least a window old.
  while (kept_ >= 2 && At(1).Ms <= now_ms - kWindowMs) {
    // The newest sample stays whatever its age, so kept_ remains at least 1 and At(0) is valid in
    // BytesPerSecond().
    first_ = (first_ + 1) % kSamples;
    --kept_;
  }
}

int64_t RateWindow::BytesPerSecond() const {
  const Sample& oldest = At(0);
  const Sample& newest = At(kept_ - 1);
  const int64_t elapsed = newest.Ms - oldest.Ms;
  // One sample, or several in the same millisecond, give no time to divide by.
  if (elapsed <= 0) return -1;
  return static_cast<int64_t>(static_cast<double>(newest.Count - oldest.Count) * 1000.0 /
                              static_cast<double>(elapsed));
}

TerminalProgress::TerminalProgress(int64_t announced_size, int fd, int64_t start_ms)
    : announced_(announced_size), fd_(fd), rate_(start_ms, 0) {}

size_t TerminalProgress::Make(char* out, size_t room, int64_t now_ms) {
  rate_.Take(now_ms, count_);
  ProgressState state;
  state.Count = count_;
  state.Announced = announced_;
  state.BytesPerSecond = rate_.BytesPerSecond();
  const Estring text = FormatTerminalProgress(state, TerminalColumns(fd_));
  const size_t length = std::min<size_t>(text.Length(), room);
  // No null is written after the text; the returned length alone tells where it ends.
  std::memcpy(out, text.Text(), length);
  return length;
}
