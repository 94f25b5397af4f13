#include "console/progress.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kProgressStep = 1024;

// Every line begins so; its count follows.
constexpr char kPrefix[] = "Progress: ";
constexpr size_t kCountAt = sizeof kPrefix - 1;

// Counts and sizes up to these take the quick way to the percentage: their
// products with 10000 fit 64 bits and their doubles are exact. Beyond the
// hundredths limit the doubles' error could reach another half.
constexpr int64_t kQuickCountLimit = int64_t{1} << 40;
constexpr int64_t kQuickSizeLimit = int64_t{1} << 50;
constexpr uint64_t kQuickHundredthsLimit = 1000000000000;

static_assert(ProgressLine::kRoom <= ConsoleBuffer::kLongestLine,
              "a progress line fits the console buffer's lines");

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* PutText(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

char* PutDigits(char* out, uint64_t value) {
  char digits[20];
  char* start = digits + sizeof digits;
  while (value >= 100) {
    start -= 2;
    std::memcpy(start, kDigitPairs + value % 100 * 2, 2);
    value /= 100;
  }
  if (value >= 10) {
    start -= 2;
    std::memcpy(start, kDigitPairs + value * 2, 2);
  } else {
    *--start = static_cast<char>('0' + value);
  }
  return PutText(out, start, static_cast<size_t>(digits + sizeof digits - start));
}

char* PutDecimal(char* out, int64_t value) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  return PutDigits(out, magnitude);
}

// Adds delta to the decimal number in digits[0, length), in place; false
// when the sum needs more digits (digits are then not to be used).
bool AddToDigits(char* digits, size_t length, uint64_t delta) {
  for (size_t i = length; i-- > 0 && delta > 0;) {
    uint64_t sum = static_cast<uint64_t>(digits[i] - '0') + delta % 10;
    delta /= 10;
    if (sum >= 10) {
      sum -= 10;
      ++delta;
    }
    digits[i] = static_cast<char>('0' + sum);
  }
  return delta == 0;
}

// Hundredths as "W.HH".
char* PutHundredths(char* out, uint64_t hundredths) {
  out = PutDigits(out, hundredths / 100);
  *out++ = '.';
  return PutText(out, kDigitPairs + hundredths % 100 * 2, 2);
}

// What "%.2f" writes: the exact binary value rounded to hundredths, to
// nearest with ties to even, as the C library does in its default mode.
char* PutPercentOf(char* out, double percent) {
  if (std::numeric_limits<long double>::digits < 60 || !(std::fabs(percent) < 1e15)) {
    return out + std::snprintf(out, 64, "%.2f", percent);
  }
  if (std::signbit(percent)) {
    *out++ = '-';
    percent = -percent;
  }
  // A double's 53 significant bits times 100 (7 bits) fit the 64 of a long
  // double exactly, and so does its fraction: only the rounding below
  // changes the value.
  long double exact = static_cast<long double>(percent) * 100.0L;
  uint64_t whole = static_cast<uint64_t>(exact);
  long double fraction = exact - static_cast<long double>(whole);
  if (fraction > 0.5L || (fraction == 0.5L && whole % 2 != 0)) ++whole;
  return PutHundredths(out, whole);
}

}  // namespace

ProgressLine::RunningQuotient::RunningQuotient(uint64_t multiplier, uint64_t divisor)
    : multiplier_(multiplier), divisor_(divisor) {}

void ProgressLine::RunningQuotient::Take(uint64_t value) {
  if (known_ && value >= value_) {
    uint64_t step = value - value_;
    if (step != step_) {
      step_ = step;
      step_quotient_ = step * multiplier_ / divisor_;
      step_remainder_ = step * multiplier_ % divisor_;
    }
    quotient_ += step_quotient_;
    remainder_ += step_remainder_;
    if (remainder_ >= divisor_) {
      remainder_ -= divisor_;
      ++quotient_;
    }
  } else {
    quotient_ = value * multiplier_ / divisor_;
    remainder_ = value * multiplier_ % divisor_;
  }
  known_ = true;
  value_ = value;
}

ProgressLine::ProgressLine(int64_t announced_size, std::time_t start_time)
    : announced_(announced_size),
      start_(start_time),
      hundredths_(10000, announced_size > 0 ? static_cast<uint64_t>(announced_size) : 1),
      rate_(1, 1) {
  char* out = middle_;
  *out++ = '/';
  out = PutDecimal(out, announced_size);
  out = PutText(out, " bytes ", 7);
  middle_length_ = static_cast<size_t>(out - middle_);
}

const char* ProgressLine::Text(int64_t bytes_written, std::time_t now, size_t& length) {
  if (!CountUp(bytes_written, now)) length_ = Make(bytes_written, now);
  made_ = true;
  made_count_ = bytes_written;
  made_now_ = now;
  length = length_;
  return line_;
}

size_t ProgressLine::Make(int64_t bytes_written, std::time_t now) {
  char* out = PutText(line_, kPrefix, kCountAt);
  out = PutDecimal(out, bytes_written);
  count_end_ = static_cast<size_t>(out - line_);
  if (announced_ != 0) {
    out = PutText(out, middle_, middle_length_);
    out = PutPercent(out, bytes_written);
    *out++ = '%';
  }
  rate_at_ = 0;
  if (now > start_) {
    *out++ = ' ';
    made_rate_ = Rate(bytes_written, now);
    rate_at_ = static_cast<size_t>(out - line_);
    out = PutDecimal(out, made_rate_);
    rate_end_ = static_cast<size_t>(out - line_);
    out = PutText(out, " cps", 4);
  }
  out = PutText(out, "\t\t\r", 3);
  *out = '\0';
  return static_cast<size_t>(out - line_);
}

bool ProgressLine::CountUp(int64_t bytes_written, std::time_t now) {
  if (!made_ || now != made_now_ || made_count_ < 0 || bytes_written < made_count_) return false;
  if (!SamePercent(bytes_written)) return false;
  if (!AddToDigits(line_ + kCountAt, count_end_ - kCountAt,
                   static_cast<uint64_t>(bytes_written - made_count_))) {
    return false;
  }
  if (rate_at_ == 0) return true;
  const int64_t rate = Rate(bytes_written, now);
  if (rate < made_rate_ || !AddToDigits(line_ + rate_at_, rate_end_ - rate_at_,
                                        static_cast<uint64_t>(rate - made_rate_))) {
    return false;
  }
  made_rate_ = rate;
  return true;
}

// The percentage is bytes_written / announced * 100 in doubles: two
// roundings of at most half a unit in the last place each, so its hundredths
// are within 2.3e-16 of the exact ones relative to them. Unless the exact
// hundredths lie about that close to a half, which the integer remainder
// tells, both round alike and no floating point is needed; the text then
// changes only when the hundredths do.
char* ProgressLine::PutPercent(char* out, int64_t bytes_written) {
  uint64_t rounded = 0;
  if (QuickHundredths(bytes_written, rounded)) {
    if (rounded != shown_hundredths_) {
      shown_hundredths_ = rounded;
      percent_length_ = static_cast<size_t>(PutHundredths(percent_, rounded) - percent_);
    }
    return PutText(out, percent_, percent_length_);
  }
  steady_until_ = -1;
  return PutPercentOf(out,
                      static_cast<double>(bytes_written) / static_cast<double>(announced_) * 100.0);
}

bool ProgressLine::QuickHundredths(int64_t bytes_written, uint64_t& rounded) {
  if (announced_ <= 0 || announced_ > kQuickSizeLimit || bytes_written < 0 ||
      bytes_written > kQuickCountLimit) {
    return false;
  }
  hundredths_.Take(static_cast<uint64_t>(bytes_written));
  const uint64_t quotient = hundredths_.Quotient();
  const int64_t remainder = static_cast<int64_t>(hundredths_.Remainder());
  const int64_t from_half = 2 * remainder - announced_;
  const double margin = 1e-15 * static_cast<double>(quotient + 1) * static_cast<double>(announced_);
  if (quotient >= kQuickHundredthsLimit ||
      std::fabs(static_cast<double>(from_half)) <= margin + 1.0) {
    return false;
  }
  rounded = quotient + (from_half > 0 ? 1 : 0);
  // Each byte more adds 10000 to the remainder. Below the half, the text
  // holds while twice the remainder stays short of the half by more than
  // the margin; above it, until the remainder wraps (the quotient grows
  // and the rounding, now down, gives the same hundredths).
  int64_t steady;
  if (from_half < 0) {
    const int64_t room = -from_half - static_cast<int64_t>(std::ceil(margin + 1.0));
    steady = room > 0 ? (room - 1) / 20000 : 0;
  } else {
    steady = (announced_ - remainder - 1) / 10000;
  }
  steady_from_ = bytes_written;
  steady_until_ = std::min(bytes_written + steady, kQuickCountLimit);
  return true;
}

// The quick way of PutPercent, without its text; anything else is made anew.
bool ProgressLine::SamePercent(int64_t bytes_written) {
  if (announced_ == 0) return true;
  if (bytes_written >= steady_from_ && bytes_written <= steady_until_) return true;
  uint64_t rounded = 0;
  return QuickHundredths(bytes_written, rounded) && rounded == shown_hundredths_;
}

int64_t ProgressLine::Rate(int64_t bytes_written, std::time_t now) {
  std::time_t elapsed = now - start_;
  if (bytes_written < 0) return bytes_written / static_cast<int64_t>(elapsed);
  if (elapsed != rate_elapsed_) {
    rate_elapsed_ = elapsed;
    rate_ = RunningQuotient(1, static_cast<uint64_t>(elapsed));
  }
  rate_.Take(static_cast<uint64_t>(bytes_written));
  return static_cast<int64_t>(rate_.Quotient());
}

Estring FormatProgress(int64_t bytes_written, int64_t announced_size, std::time_t start_time,
                       std::time_t now) {
  ProgressLine line(announced_size, start_time);
  size_t length = 0;
  return Estring(line.Text(bytes_written, now, length));
}

ProgressDisplay::ProgressDisplay(bool quiet, int64_t announced_size, std::time_t start_time,
                                 ConsoleBuffer& console)
    : quiet_(quiet),
      announced_(announced_size),
      line_(announced_size, start_time),
      console_(console) {
  console_.Start();
  if (console_.OnTerminal()) {
    terminal_.emplace(announced_size, console_.Fd(), MonotonicMilliseconds());
    console_.Defer(&*terminal_);
  }
}

ProgressDisplay::~ProgressDisplay() {
  if (terminal_) console_.Defer(nullptr);
}

void ProgressDisplay::ShowBetween(int64_t from, int64_t to) {
  if (terminal_) {
    ShowOnTerminal(to);
    return;
  }
  int64_t point = NextPoint(from);
  bool due = point > 0 && point <= to;
  if (!due && !console_.Waiting()) return;
  int64_t now_ms = MonotonicMilliseconds();
  console_.FlushIfDue(now_ms);
  if (!due) return;
  std::time_t now = CurrentSeconds();
  for (; point > 0 && point <= to; point = NextPoint(point)) {
    size_t length = 0;
    const char* text = line_.Text(point, now, length);
    console_.Add(text, length, now_ms);
  }
}

// Formats nothing: the console buffer makes the display when it draws it.
void ProgressDisplay::ShowOnTerminal(int64_t count) {
  if (quiet_) {
    if (announced_ <= 0 || count < announced_ || terminal_count_ == announced_) return;
    count = announced_;
  }
  if (count == terminal_count_) return;
  terminal_count_ = count;
  terminal_->SetCount(count);
  console_.DeferredChanged(MonotonicMilliseconds());
}

int64_t ProgressDisplay::NextPoint(int64_t after) const {
  int64_t next = 0;
  if (!quiet_ && after >= 0 && after <= INT64_MAX - kProgressStep) {
    next = (after / kProgressStep + 1) * kProgressStep;
  }
  if (announced_ > after && (next == 0 || announced_ < next)) next = announced_;
  return next;
}

std::time_t CurrentSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec + (now.tv_nsec >= 500000000L ? 1 : 0);
}
