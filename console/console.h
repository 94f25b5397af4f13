// Console: where a run's text goes. Everything is written as whole lines
// (the text and "\n"); the progress line and "Opening connection..." are the
// only texts written without a line end. A line written here follows every
// progress line made before it (console_buffer.h).
//
// A console writes to a stream and, through its buffer, to the stream's
// descriptor; the program makes one, over standard output (RunTugline,
// driver/transfer_run.h), and hands it to the run, so that every line of a
// run goes where its console goes and several consoles can live side by
// side in one process. The object owns its buffer, not the stream, and
// cannot be copied; one thread uses it.
#ifndef TUGLINE_CONSOLE_CONSOLE_H
#define TUGLINE_CONSOLE_CONSOLE_H

#include <cstdio>

#include "console/console_buffer.h"
#include "text/escape.h"
#include "text/estring.h"

class Console {
 public:
  // stream: where the text goes, open for as long as the console is used;
  // whether it is a terminal is looked at here, once. coding: how that
  // terminal reads the bytes from 0x80 up (terminal_coding.h).
  Console(std::FILE* stream, TerminalCoding coding);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void WriteLine(const Estring& text);

  // Text that a later call ends with its line end ("Opening connection..."
  // before a connection, then "open" or the line end alone), in its place
  // after every progress line made before it.
  void WriteText(const Estring& text);

  // Writes out what waits for the console, so that it shows the run's state
  // while the run waits on the network (ConsoleBuffer::FlushBeforeWait).
  void ShowBeforeWait() { buffer_.FlushBeforeWait(); }

  // Whether the stream is a terminal: text written only for a reader asks
  // this, so that a pipe or a file keeps its bytes.
  bool OnTerminal() const { return on_terminal_; }

  // Text that came from the server (header lines, the status, an error page)
  // as the console may show it. On a terminal every control other than tab
  // is written in a visible form such as "\x1b" or "\xc2\x9d", so a server
  // cannot move the cursor, retitle or clear the terminal, write to the
  // clipboard or fake a line: the C0 bytes 0x01-0x1F, DEL (0x7F), and the C1
  // controls, which are the bytes 0x80-0x9F for a terminal of an 8-bit
  // locale and U+0080-U+009F for one of a UTF-8 locale, where every byte
  // that is not well-formed UTF-8 is shown so too. A pipe or a file gets the
  // bytes as they came.
  Estring ServerText(const Estring& text) const;

  // Where the progress lines of a body wait for this console.
  ConsoleBuffer& Buffer() { return buffer_; }

 private:
  std::FILE* const stream_;
  const bool on_terminal_;
  const TerminalCoding coding_;
  ConsoleBuffer buffer_;
};

// The visible form of text for a terminal that reads the coding, whatever
// the console is; plain ASCII but for the bytes from 0x80 up that the
// coding shows as characters.
Estring VisibleControlBytes(const Estring& text, TerminalCoding coding);

#endif  // TUGLINE_CONSOLE_CONSOLE_H
