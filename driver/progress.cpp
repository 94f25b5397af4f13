#include "driver/progress.h"

#include <time.h>

#include <cinttypes>
#include <cstdio>

Estring FormatProgress(int64_t bytes_written, int64_t announced_size,
                       std::time_t start_time, std::time_t now) {
  // Sized for the extremes: 20-digit counts and a percentage of up to 25
  // characters (a body far beyond its announced size).
  char size_part[64] = "";
  if (announced_size != 0) {
    double percent =
        static_cast<double>(bytes_written) / static_cast<double>(announced_size) * 100.0;
    std::snprintf(size_part, sizeof size_part, "/%" PRId64 " bytes %.2f%%", announced_size,
                  percent);
  }
  char rate_part[32] = "";
  if (now > start_time) {
    int64_t elapsed = static_cast<int64_t>(now - start_time);
    std::snprintf(rate_part, sizeof rate_part, " %" PRId64 " cps", bytes_written / elapsed);
  }
  char line[160];
  std::snprintf(line, sizeof line, "Progress: %" PRId64 "%s%s\t\t\r", bytes_written, size_part,
                rate_part);
  return Estring(line);
}

void ShowProgress(int64_t bytes_written, int64_t announced_size, std::time_t start_time) {
  Estring line = FormatProgress(bytes_written, announced_size, start_time, CurrentSeconds());
  std::fwrite(line.Text(), 1, line.Length(), stdout);
  std::fflush(stdout);
}

std::time_t CurrentSeconds() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec + (now.tv_nsec >= 500000000L ? 1 : 0);
}
