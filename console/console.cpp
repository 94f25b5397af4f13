#include "console/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/console_buffer.h"
#include "console/terminal_coding.h"
#include "text/ascii.h"
#include "text/escape.h"

namespace {

bool IsControlButTab(char c) { return c != '\t' && IsAsciiControl(c); }

bool OutputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

// Progress lines waiting in the buffer come first, so the order stays.
void WriteLine(const Estring& text) {
  ConsoleBuffer& buffer = StandardOutputBuffer();
  buffer.BeforeOtherText(text.Length() == 0);
  if (std::puts(text.Text()) == EOF && errno == EPIPE) buffer.DropConsole();
}

void WriteText(const Estring& text) {
  ConsoleBuffer& buffer = StandardOutputBuffer();
  buffer.BeforeOtherText(text == "\n");
  if (std::fputs(text.Text(), stdout) == EOF && errno == EPIPE) buffer.DropConsole();
}

bool ConsoleOnTerminal() { return OutputIsTerminal(); }

void ShowBeforeWait() { StandardOutputBuffer().FlushBeforeWait(); }

Estring ServerText(const Estring& text) {
  return OutputIsTerminal() ? VisibleControlBytes(text, CodingOfEnvironment()) : text;
}

Estring VisibleControlBytes(const Estring& text, TerminalCoding coding) {
  return EscapeForTerminal(text, IsControlButTab, coding, {"\\x", "0123456789abcdef"});
}
