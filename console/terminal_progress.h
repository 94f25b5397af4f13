// The progress display on a terminal, made for reading:
//
//   16.0 MiB of 64.0 MiB  25%  5.3 MiB/s  9s left  [#####               ]
//
// sizes in binary units with one decimal, the percentage, the rate over the
// last few seconds, the time left at that rate, and a bar that fills the
// rest of the terminal's width. Without a known size: the bytes so far and
// the rate. A pipe or a file keeps the progress lines of progress.h.
//
// TerminalProgress is the display of one body, which the console buffer
// makes only when it draws it (console_buffer.h): a body moves many blocks
// between two drawings, and each costs only the count's update.
#ifndef TUGLINE_CONSOLE_TERMINAL_PROGRESS_H
#define TUGLINE_CONSOLE_TERMINAL_PROGRESS_H

#include <cstddef>
#include <cstdint>

#include "console/console_buffer.h"
#include "text/estring.h"

struct ProgressState {
  int64_t Count = 0;            // body bytes so far
  int64_t Announced = 0;        // the body's size; 0 or less when unknown
  int64_t BytesPerSecond = -1;  // -1 while unknown
};

// The display's text for a terminal columns wide. It fills columns - 1 at
// most, so that the cursor never wraps onto a new line.
Estring FormatTerminalProgress(const ProgressState& state, int columns);

// "512 B", "1.0 KiB", "16.0 MiB": below 1024 in whole bytes, else in the
// largest binary unit that keeps the value under 1024, with one decimal.
Estring BinarySize(int64_t bytes);

// "9s", "1m05s", "2h03m"; "" beyond 99 hours, where a guess says nothing.
Estring TimeLeftText(int64_t seconds);

// The rate over the last kWindowMs: the count and time of the newest sample
// against those of the newest one at least kWindowMs older, or of the
// first while the body is younger than that.
class RateWindow {
 public:
  static constexpr int64_t kWindowMs = 5000;
  static constexpr int kSamples = 128;

  // The first sample: count at now_ms.
  RateWindow(int64_t now_ms, int64_t count);
  // Samples come in order of time.
  void Take(int64_t now_ms, int64_t count);
  // -1 while no time has passed since the oldest sample kept.
  int64_t BytesPerSecond() const;

 private:
  struct Sample {
    int64_t Ms;
    int64_t Count;
  };
  const Sample& At(int index) const { return samples_[(first_ + index) % kSamples]; }

  Sample samples_[kSamples];
  int first_ = 0;
  int kept_ = 0;
};

class TerminalProgress final : public DeferredLine {
 public:
  // fd: the terminal, whose width the bar fills.
  TerminalProgress(int64_t announced_size, int fd, int64_t start_ms);
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;
  ~TerminalProgress() = default;

  void SetCount(int64_t count) { count_ = count; }
  size_t Make(char* out, size_t room, int64_t now_ms) override;

 private:
  const int64_t announced_;
  const int fd_;
  int64_t count_ = 0;
  RateWindow rate_;
};

#endif  // TUGLINE_CONSOLE_TERMINAL_PROGRESS_H
