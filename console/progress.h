// The progress line: "Progress: N[/TOTAL bytes P.PP%][ R cps]\t\t\r", with
// no line end, so that the next one overwrites it.
//
// FormatProgress makes one line. ProgressLine makes the lines of one body,
// one after the other: a fast download shows a line per KiB, so only what
// changed since the line before is worked out again (most lines differ from
// the one before only in the digits of the count and of the rate, which are
// counted up where they stand), and the text is always FormatProgress's.
// ProgressDisplay puts a body's lines into a ConsoleBuffer at the counts
// where they are due.
#ifndef TUGLINE_CONSOLE_PROGRESS_H
#define TUGLINE_CONSOLE_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

#include "console/console_buffer.h"
#include "console/terminal_progress.h"
#include "text/estring.h"

// The line for bytes_written of announced_size (0: unknown) at time now;
// the rate part appears only once now is later than start_time.
Estring FormatProgress(int64_t bytes_written, int64_t announced_size, std::time_t start_time,
                       std::time_t now);

class ProgressLine {
 public:
  // Room for the longest line: 20-digit counts and a percentage of up to 26
  // characters (a body far beyond its announced size).
  static constexpr size_t kRoom = 128;

  ProgressLine(int64_t announced_size, std::time_t start_time);

  // The terminated line for bytes_written at time now, valid until the next
  // call; its length goes to length.
  const char* Text(int64_t bytes_written, std::time_t now, size_t& length);

 private:
  // value * multiplier / divisor as a quotient and a remainder, kept up to
  // date while value grows in equal steps, so that a division is made only
  // when the step changes. The divisor is not 0.
  class RunningQuotient {
   public:
    RunningQuotient(uint64_t multiplier, uint64_t divisor);
    // value * multiplier must fit 64 bits.
    void Take(uint64_t value);
    uint64_t Quotient() const { return quotient_; }
    uint64_t Remainder() const { return remainder_; }

   private:
    uint64_t multiplier_;
    uint64_t divisor_;
    bool known_ = false;
    uint64_t value_ = 0;
    uint64_t quotient_ = 0;
    uint64_t remainder_ = 0;
    uint64_t step_ = 0;
    uint64_t step_quotient_ = 0;
    uint64_t step_remainder_ = 0;
  };

  // The line made anew; notes where its count and its rate stand.
  size_t Make(int64_t bytes_written, std::time_t now);
  // The line before, with only the digits of its count and its rate
  // counted up to those of bytes_written at now: false when more changes
  // (the percentage, the clock's second, a digit more), and Make must.
  bool CountUp(int64_t bytes_written, std::time_t now);
  // Whether the percentage of bytes_written reads as the one shown.
  bool SamePercent(int64_t bytes_written);
  char* PutPercent(char* out, int64_t bytes_written);
  // The percentage of bytes_written in hundredths, rounded as "%.2f"
  // rounds, when it can be had without floating point (see PutPercent);
  // notes the counts from it on that read the same (steady_from_,
  // steady_until_). False when it cannot.
  bool QuickHundredths(int64_t bytes_written, uint64_t& rounded);
  int64_t Rate(int64_t bytes_written, std::time_t now);

  const int64_t announced_;
  const std::time_t start_;
  char middle_[40];  // "/TOTAL bytes "
  size_t middle_length_ = 0;
  RunningQuotient hundredths_;  // of the percentage
  uint64_t shown_hundredths_ = UINT64_MAX;
  char percent_[32];
  size_t percent_length_ = 0;
  // Counts whose percentage reads as the one shown, by the quick way.
  int64_t steady_from_ = 0;
  int64_t steady_until_ = -1;
  std::time_t rate_elapsed_ = 0;
  RunningQuotient rate_;
  char line_[kRoom];
  // The line in line_: its length, its count and the second it was made
  // at, where the digits of the count end and, when it shows a rate, where
  // the rate's digits stand and what they read.
  size_t length_ = 0;
  bool made_ = false;
  int64_t made_count_ = 0;
  std::time_t made_now_ = 0;
  size_t count_end_ = 0;
  size_t rate_at_ = 0;
  size_t rate_end_ = 0;
  int64_t made_rate_ = 0;
};

// The progress lines of one body: one at each multiple of 1024 bytes unless
// quiet, and one at the announced size. On a terminal the display shows
// every count unless quiet, and with -q only the announced size.
class ProgressDisplay {
 public:
  // Starts the console buffer for the body.
  ProgressDisplay(bool quiet, int64_t announced_size, std::time_t start_time,
                  ConsoleBuffer& console);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The lines for the counts in (from, to], in order, all with the time of
  // this call; and the waiting text once it is due.
  void ShowBetween(int64_t from, int64_t to);
  ConsoleBuffer& Console() { return console_; }

 private:
  // The smallest count above after that gets a line; 0 when none does.
  int64_t NextPoint(int64_t after) const;
  void ShowOnTerminal(int64_t count);

  const bool quiet_;
  const int64_t announced_;
  ProgressLine line_;
  ConsoleBuffer& console_;
  std::optional<TerminalProgress> terminal_;
  int64_t terminal_count_ = 0;
};

// The calendar clock in whole seconds, rounded to the nearest second.
std::time_t CurrentSeconds();

#endif  // TUGLINE_CONSOLE_PROGRESS_H
