// Console output of a run. Everything goes to standard output as whole lines
// (the text and "\n"); the progress line and "Opening connection..." are the
// only texts written without a line end. A line written here follows every
// progress line made before it (console_buffer.h).
#ifndef TUGLINE_CONSOLE_CONSOLE_H
#define TUGLINE_CONSOLE_CONSOLE_H

#include "text/escape.h"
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
// as the console may show it. On a terminal every control other than tab is
// written in a visible form such as "\x1b" or "\xc2\x9d", so a server cannot
// move the cursor, retitle or clear the terminal, write to the clipboard or
// fake a line: the C0 bytes 0x01-0x1F, DEL (0x7F), and the C1 controls, which
// are the bytes 0x80-0x9F for a terminal of an 8-bit locale and U+0080-U+009F
// for one of a UTF-8 locale (terminal_coding.h), where every byte that is
// not well-formed UTF-8 is shown so too. A pipe or a file gets the bytes as
// they came.
Estring ServerText(const Estring& text);

// The visible form of text for a terminal that reads the coding, whatever
// standard output is; plain ASCII but for the bytes from 0x80 up that the
// coding shows as characters.
Estring VisibleControlBytes(const Estring& text, TerminalCoding coding);

#endif  // TUGLINE_CONSOLE_CONSOLE_H
