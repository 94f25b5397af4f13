// RecordedConsole: the console a test runs a step in process with; the test
// reads back the bytes that reached it (console/block_console.h).
#ifndef TUGLINE_TESTING_RECORDED_CONSOLE_H
#define TUGLINE_TESTING_RECORDED_CONSOLE_H

#include "console/block_console.h"

using RecordedConsole = BlockConsole;

#endif  // TUGLINE_TESTING_RECORDED_CONSOLE_H
