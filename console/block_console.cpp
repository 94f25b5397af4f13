#include "console/block_console.h"

#include <sys/types.h>

namespace {

// Every write of the stream lands at the end of the text: no system call.
ssize_t AppendToText(void* cookie, const char* bytes, size_t size) {
  static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

// Without a stream over memory the text is lost, not the run.
std::FILE* OpenBlockStream(std::string& text) {
  const cookie_io_functions_t calls = {nullptr, AppendToText, nullptr, nullptr};
  std::FILE* stream = fopencookie(&text, "w", calls);
  return stream != nullptr ? stream : std::fopen("/dev/null", "we");
}

}  // namespace

BlockStream::BlockStream() : file_(OpenBlockStream(text_)) {}

BlockStream::~BlockStream() {
  if (file_ != nullptr) std::fclose(file_);
}

// No terminal: the coding changes nothing.
BlockConsole::BlockConsole() : Console(file_, TerminalCoding::kEightBit) {}

void BlockConsole::Clear() {
  std::fflush(file_);
  text_.clear();
  taken_ = 0;
}

std::string BlockConsole::Take() {
  std::fflush(file_);
  std::string text = text_.substr(taken_);
  taken_ = text_.size();
  return text;
}
