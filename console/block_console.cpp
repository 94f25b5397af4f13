#include "console/block_console.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

// In memory, so that no folder has to be writable; else a file in the
// temporary folder; and without either the text is lost, not the run.
std::FILE* OpenBlockFile() {
  const int fd = memfd_create("tugline-console", MFD_CLOEXEC);
  std::FILE* file = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (file != nullptr) return file;
  if (fd >= 0) close(fd);
  file = std::tmpfile();
  return file != nullptr ? file : std::fopen("/dev/null", "w+e");
}

}  // namespace

BlockStream::BlockStream() : file_(OpenBlockFile()) {}

BlockStream::~BlockStream() {
  if (file_ != nullptr) std::fclose(file_);
}

// No terminal: the coding changes nothing.
BlockConsole::BlockConsole() : Console(file_, TerminalCoding::kEightBit) {}

void BlockConsole::Clear() {
  std::fflush(file_);
  if (ftruncate(fileno(file_), 0) == 0) std::rewind(file_);
  taken_ = 0;
}

std::string BlockConsole::Take() {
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
