// Helpers for comparing console text of a run, and the request bytes that
// its echo stands for.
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

// Every progress line, without rates, that a byte-wise copy of size bytes
// of announced shows: one each KiB unless quiet, and one at announced.
std::string ProgressLines(int64_t size, int64_t announced, bool quiet);

// A request as it goes on the wire: the lines of its echo, each ended by
// CR LF instead of "\n".
std::string AsSent(const std::string& shown);

#endif  // TUGLINE_TESTING_CONSOLE_TEXT_H
