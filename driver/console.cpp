#include "driver/console.h"

#include <cstdio>

#include "driver/console_buffer.h"

void WriteLine(const Estring& text) {
  StandardOutputBuffer().Flush();
  std::puts(text.Text());
}
