#include "driver/progress.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

namespace {

// Room for the longest line: 20-digit counts and a percentage of up to 25
// characters (a body far beyond its announced size).
constexpr size_t kLineRoom = 128;

// One formatted write per line: a fast download shows a line per KiB, and
// the formatting is a good part of its cost.
int FormatInto(char (&line)[kLineRoom], int64_t bytes_written, int64_t announced_size,
               std::time_t start_time, std::time_t now) {
  bool has_size = announced_size != 0;
  bool has_rate = now > start_time;
  double percent =
      has_size ? static_cast<double>(bytes_written) / static_cast<double>(announced_size) * 100.0
               : 0.0;
  int64_t rate = has_rate ? bytes_written / static_cast<int64_t>(now - start_time) : 0;
  if (has_size && has_rate) {
    return std::snprintf(line, kLineRoom,
                         "Progress: %" PRId64 "/%" PRId64 " bytes %.2f%% %" PRId64 " cps\t\t\r",
                         bytes_written, announced_size, percent, rate);
  }
  if (has_size) {
    return std::snprintf(line, kLineRoom, "Progress: %" PRId64 "/%" PRId64 " bytes %.2f%%\t\t\r",
                         bytes_written, announced_size, percent);
  }
  if (has_rate) {
    return std::snprintf(line, kLineRoom, "Progress: %" PRId64 " %" PRId64 " cps\t\t\r",
                         bytes_written, rate);
  }
  return std::snprintf(line, kLineRoom, "Progress: %" PRId64 "\t\t\r", bytes_written);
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
  int length = FormatInto(line, bytes_written, announced_size, start_time, CurrentSeconds());
  if (length > 0 && static_cast<size_t>(length) < kLineRoom) {
    std::fwrite(line, 1, static_cast<size_t>(length), stdout);
  }
  std::fflush(stdout);
}

std::time_t CurrentSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec + (now.tv_nsec >= 500000000L ? 1 : 0);
}
