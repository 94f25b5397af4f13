// Console output of a run. Everything goes to standard output as whole lines
// (the text and "\n"); the progress line and "Opening connection..." are the
// only texts written without a line end. A line written here follows every
// progress line made before it (console_buffer.h).
#ifndef TUGLINE_DRIVER_CONSOLE_H
#define TUGLINE_DRIVER_CONSOLE_H

#include "text/estring.h"

void WriteLine(const Estring& text);

#endif  // TUGLINE_DRIVER_CONSOLE_H
