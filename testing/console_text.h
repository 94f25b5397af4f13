// Helpers for comparing console text of a run.
#ifndef TUGLINE_TESTING_CONSOLE_TEXT_H
#define TUGLINE_TESTING_CONSOLE_TEXT_H

#include <cstdint>
#include <string>

// The text without the " N cps" parts of its progress lines, which depend on
// the clock.
std::string WithoutRates(const std::string& text);

// The progress line for written of announced bytes without its rate, as
// "%.2f" writes the percentage, and its "\t\t\r".
std::string ProgressText(int64_t written, int64_t announced);

#endif  // TUGLINE_TESTING_CONSOLE_TEXT_H
