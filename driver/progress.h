// The progress line: "Progress: N[/TOTAL bytes P.PP%][ R cps]\t\t\r",
// put together in a stack buffer and written with one write and a flush, so
// that the next one overwrites it.
#ifndef TUGLINE_DRIVER_PROGRESS_H
#define TUGLINE_DRIVER_PROGRESS_H

#include <cstdint>
#include <ctime>

#include "text/estring.h"

// The line for bytes_written of announced_size (0: unknown) at time now;
// the rate part appears only once now is later than start_time.
Estring FormatProgress(int64_t bytes_written, int64_t announced_size,
                       std::time_t start_time, std::time_t now);

// Writes FormatProgress for the current time and flushes standard output.
void ShowProgress(int64_t bytes_written, int64_t announced_size, std::time_t start_time);

// The calendar clock in whole seconds, rounded to the nearest second.
std::time_t CurrentSeconds();

#endif  // TUGLINE_DRIVER_PROGRESS_H
