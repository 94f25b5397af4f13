#include "driver/console.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/console_buffer.h"

namespace {

bool IsControlByte(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

bool OutputIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

}  // namespace

// Progress lines waiting in the buffer come first, so the order stays.
void WriteLine(const Estring& text) {
  StandardOutputBuffer().Flush();
  std::puts(text.Text());
}

Estring ServerText(const Estring& text) {
  return OutputIsTerminal() ? VisibleControlBytes(text) : text;
}

Estring VisibleControlBytes(const Estring& text) {
  static const char kHexDigits[] = "0123456789abcdef";
  // Built in a std::string: appending to an Estring measures it each time.
  std::string shown;
  for (const char* c = text.Text(); *c != '\0'; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (!IsControlByte(byte)) {
      shown += *c;
      continue;
    }
    shown += "\\x";
    shown += kHexDigits[byte >> 4];
    shown += kHexDigits[byte & 0x0F];
  }
  return Estring(shown.c_str());
}
