// Console output of a run. Everything goes to standard output as whole lines
// (the text and "\n"); the progress line and "Opening connection..." are the
// only texts written without a line end. A line written here follows every
// progress line made before it (console_buffer.h).
#ifndef TUGLINE_CONSOLE_CONSOLE_H
#define TUGLINE_CONSOLE_CONSOLE_H

#include "text/estring.h"

void WriteLine(const Estring& text);

// Text that a later call ends with its line end ("Opening connection..."
// before a connection, then "open" or the line end alone), in its place
// after every progress line made before it.
void WriteText(const Estring& text);

// Writes out what waits for the console, so that it shows the run's state
// while the run waits on the network (ConsoleBuffer::FlushBeforeWait).
void ShowBeforeWait();

// Whether standard output is a terminal: text written only for a reader
// asks this, so that a pipe or a file keeps its bytes.
bool ConsoleOnTerminal();

// Text that came from the server (header lines, the status, an error page)
// as the console may show it. On a terminal every control byte other than
// tab (0x01-0x1F, 0x7F) is written in a visible form such as "\x1b", so a
// server cannot move the cursor, retitle or clear the terminal, write to the
// clipboard or fake a line; a pipe or a file gets the bytes as they came.
Estring ServerText(const Estring& text);

// The visible form of text, whatever standard output is.
Estring VisibleControlBytes(const Estring& text);

#endif  // TUGLINE_CONSOLE_CONSOLE_H
