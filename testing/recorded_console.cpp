#include "testing/recorded_console.h"

#include <unistd.h>

RecordedStream::RecordedStream() : file_(std::tmpfile()) {}

RecordedStream::~RecordedStream() {
  if (file_ != nullptr) std::fclose(file_);
}

// A console over a file takes the bytes as a pipe would: no terminal, so the
// coding changes nothing.
RecordedConsole::RecordedConsole() : Console(file_, TerminalCoding::kEightBit) {}

std::string RecordedConsole::Take() {
  std::fflush(file_);
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t count = pread(fileno(file_), block, sizeof block, taken_);
    if (count <= 0) return text;
    text.append(block, static_cast<size_t>(count));
    taken_ += count;
  }
}
