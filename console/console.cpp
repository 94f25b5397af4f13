#include "console/console.h"

#include <unistd.h>

#include <cerrno>

#include "text/ascii.h"
#include "text/escape.h"

namespace {

bool IsControlButTab(char c) { return c != '\t' && IsAsciiControl(c); }

}  // namespace

Console::Console(std::FILE* stream, TerminalCoding coding)
    : stream_(stream),
      on_terminal_(isatty(fileno(stream)) == 1),
      coding_(coding),
      buffer_(stream) {}

// Progress lines waiting in the buffer come first, so the order stays. The
// text and then its line end, as puts writes them to standard output.
void Console::WriteLine(const Estring& text) {
  buffer_.BeforeOtherText(text.Length() == 0);
  if ((std::fputs(text.Text(), stream_) == EOF || std::fputc('\n', stream_) == EOF) &&
      errno == EPIPE) {
    buffer_.DropConsole();
  }
}

void Console::WriteText(const Estring& text) {
  buffer_.BeforeOtherText(text == "\n");
  if (std::fputs(text.Text(), stream_) == EOF && errno == EPIPE) buffer_.DropConsole();
}

Estring Console::ServerText(const Estring& text) const {
  return on_terminal_ ? VisibleControlBytes(text, coding_) : text;
}

Estring VisibleControlBytes(const Estring& text, TerminalCoding coding) {
  return EscapeForTerminal(text, IsControlButTab, coding, {"\\x", "0123456789abcdef"});
}
