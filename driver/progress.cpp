#include "driver/progress.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Room for the longest line: 20-digit counts and a percentage of up to 26
// characters (a body far beyond its announced size).
constexpr size_t kLineRoom = 128;

// A fast download shows a line per KiB, so the line is put together by hand
// (printf's general machinery was most of its cost) and written at once.
class LineWriter {
 public:
  explicit LineWriter(char (&line)[kLineRoom]) : start_(line), end_(line) {}

  void Put(const char* text) {
    while (*text != '\0') *end_++ = *text++;
  }

  void PutDecimal(int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
      *end_++ = '-';
      magnitude = 0 - magnitude;
    }
    PutDigits(magnitude);
  }

  // What "%.2f" writes: the exact binary value rounded to hundredths, to
  // nearest with ties to even, as the C library does in its default mode.
  void PutPercent(double percent) {
    if (!FitsHundredths(percent)) {
      end_ += std::snprintf(end_, 64, "%.2f", percent);
      return;
    }
    if (std::signbit(percent)) {
      *end_++ = '-';
      percent = -percent;
    }
    // A double's 53 significant bits times 100 (7 bits) fit the 64 of a long
    // double exactly, so only the one rounding below takes place.
    long double hundredths = nearbyintl(static_cast<long double>(percent) * 100.0L);
    uint64_t whole = static_cast<uint64_t>(hundredths);
    PutDigits(whole / 100);
    *end_++ = '.';
    *end_++ = static_cast<char>('0' + whole % 100 / 10);
    *end_++ = static_cast<char>('0' + whole % 10);
  }

  size_t Length() const { return static_cast<size_t>(end_ - start_); }

 private:
  static bool FitsHundredths(double percent) {
    return std::numeric_limits<long double>::digits >= 60 && std::fabs(percent) < 1e15;
  }

  void PutDigits(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) *end_++ = digits[--count];
  }

  char* const start_;
  char* end_;
};

size_t FormatInto(char (&line)[kLineRoom], int64_t bytes_written, int64_t announced_size,
                  std::time_t start_time, std::time_t now) {
  LineWriter writer(line);
  writer.Put("Progress: ");
  writer.PutDecimal(bytes_written);
  if (announced_size != 0) {
    writer.Put("/");
    writer.PutDecimal(announced_size);
    writer.Put(" bytes ");
    writer.PutPercent(static_cast<double>(bytes_written) / static_cast<double>(announced_size) *
                      100.0);
    writer.Put("%");
  }
  if (now > start_time) {
    writer.Put(" ");
    writer.PutDecimal(bytes_written / static_cast<int64_t>(now - start_time));
    writer.Put(" cps");
  }
  writer.Put("\t\t\r");
  line[writer.Length()] = '\0';
  return writer.Length();
}

}  // namespace

Estring FormatProgress(int64_t bytes_written, int64_t announced_size,
                       std::time_t start_time, std::time_t now) {
  char line[kLineRoom];
  FormatInto(line, bytes_written, announced_size, start_time, now);
  return Estring(line);
}

void ShowProgress(int64_t bytes_written, int64_t announced_size, std::time_t start_time) {
  char line[kLineRoom];
  size_t length = FormatInto(line, bytes_written, announced_size, start_time, CurrentSeconds());
  std::fwrite(line, 1, length, stdout);
  std::fflush(stdout);
}

std::time_t CurrentSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec + (now.tv_nsec >= 500000000L ? 1 : 0);
}
