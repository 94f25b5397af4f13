/*
 * Opens a master and terminal pair, puts the terminal side in raw mode and gathers what comes out
 * of the master in one buffer. The constructor stops at the first step that fails, leaving ok_
 * false and the descriptors opened so far to the destructor. ReadUntil only adds to the buffer,
 * while TakeAllWritten also cuts its text out, so a later call starts after it.
 */
#include "testing/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const char* name = ptsname(master_);
  if (name == nullptr) return;
  terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode;
  if (terminal_ < 0 || tcgetattr(terminal_, &mode) != 0) return;
  cfmakeraw(&mode);
  ok_ = tcsetattr(terminal_, TCSANOW, &mode) == 0;
}

PseudoTerminal::~PseudoTerminal() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (terminal_ >= 0) close(terminal_);
  if (master_ >= 0) close(master_);
}

std::FILE* PseudoTerminal::TerminalStream() {
  if (stream_ != nullptr || !ok_) return stream_;
  // The stream gets a duplicate because fclose closes its descriptor; on terminal_ itself, the
  // destructor would close the same number twice.
  const int own = fcntl(terminal_, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  stream_ = fdopen(own, "w");
  if (stream_ == nullptr) close(own);
  return stream_;
}

bool PseudoTerminal::ReadUntil(const std::string& text, int time_limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  while (received_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry = {master_, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char block[4096];
    ssize_t count = read(master_, block, sizeof block);
    if (count <= 0) return false;
    received_.append(block, static_cast<size_t>(count));
  }
  return true;
}

std::string PseudoTerminal::TakeAllWritten() {
  const std::string marker = "\x01#end#\x01";
  // Text still in the stream's buffer would otherwise arrive after the marker and be missing from
  // the result.
  if (stream_ != nullptr) std::fflush(stream_);
  if (write(terminal_, marker.data(), marker.size()) != static_cast<ssize_t>(marker.size())) {
    return "(the marker could not be written)";
  }
  if (!ReadUntil(marker, 10000)) return "(the marker did not arrive)";
  size_t end = received_.find(marker);
  std::string text = received_.substr(0, end);
  // With "ok" before the 7-byte marker, end is 2 and 9 bytes go, so the next call cannot find this
  // marker again.
  received_.erase(0, end + marker.size());
  return text;
}
