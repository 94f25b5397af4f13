/*
 * Brings captured console text and expected text to one form, so that a test can compare them as
 * plain strings; the functions share no state.
 */
#include "testing/console_text.h"

#include <cstdio>

std::string WithoutRates(const std::string& text) {
  const std::string tail = " cps\t\t\r";
  std::string result = text;
  for (size_t at = result.find(tail); at != std::string::npos; at = result.find(tail, at)) {
    size_t start = at;
    while (start > 0 && result[start - 1] >= '0' && result[start - 1] <= '9') --start;
    if (start > 0 && start < at && result[start - 1] == ' ') {
      // Takes out the space, the digits and " cps" but leaves the tabs and the CR: "50% 12
      // cps\t\t\r" becomes "50%\t\t\r".
      result.erase(start - 1, at + 4 - (start - 1));
      at = start - 1;
    } else {
      at += tail.size();
    }
  }
  return result;
}

std::string ProgressText(int64_t written, int64_t announced) {
  char line[128];
  // With nothing announced there is no percentage, and dividing by zero is avoided.
  if (announced == 0) {
    std::snprintf(line, sizeof line, "Progress: %lld\t\t\r", static_cast<long long>(written));
  } else {
    std::snprintf(line, sizeof line, "Progress: %lld/%lld bytes %.2f%%\t\t\r",
                  static_cast<long long>(written), static_cast<long long>(announced),
                  static_cast<double>(written) / static_cast<double>(announced) * 100.0);
  }
  return line;
}

std::string ProgressLines(int64_t size, int64_t announced, bool quiet) {
  std::string lines;
  for (int64_t point = 1; point <= size; ++point) {
    // One condition for both cases keeps a point from showing twice: 2048 of 2048 gives lines at
    // 1024 and 2048.
    if ((!quiet && point % 1024 == 0) || point == announced)
      lines += ProgressText(point, announced);
  }
  return lines;
}

std::string AsSent(const std::string& shown) {
  std::string sent;
  sent.reserve(shown.size() + shown.size() / 16);
  for (char c : shown) {
    if (c == '\n') sent += '\r';
    sent += c;
  }
  return sent;
}
