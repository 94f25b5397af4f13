#include "console/console_buffer.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

ConsoleBuffer::ConsoleBuffer(std::FILE* stream) : stream_(stream), fd_(fileno(stream)) {}

namespace {

// A pipe as large as the system allows takes the progress text in fewer
// writes and wakes its reader less often; the bytes are the same. Anything
// but a pipe, or a refusal, leaves the descriptor as it is.
void EnlargeIfPipe(int fd) {
  if (fcntl(fd, F_GETPIPE_SZ) < 0) return;
  int most = 0;
  if (FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (std::fscanf(limit, "%d", &most) != 1) most = 0;
    std::fclose(limit);
  }
  if (most > fcntl(fd, F_GETPIPE_SZ)) fcntl(fd, F_SETPIPE_SZ, most);
}

}  // namespace

// A write error other than an interruption loses the text, as it would in
// the standard stream; nothing in the run depends on the console.
void ConsoleBuffer::WriteAll(const char* text, size_t length) {
  // A stream without a descriptor (text kept in memory) takes it itself,
  // after what it holds already.
  if (fd_ < 0) {
    std::fwrite(text, 1, length, stream_);
    return;
  }
  while (length > 0) {
    ssize_t written = write(fd_, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EPIPE) DropConsole();
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void ConsoleBuffer::FlushStream() {
  if (__fpending(stream_) == 0) return;
  if (std::fflush(stream_) != 0 && errno == EPIPE) DropConsole();
}

void ConsoleBuffer::DropConsole() {
  length_ = 0;
  int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  dup2(nowhere, fd_);
  close(nowhere);
}

void ConsoleBuffer::Start() {
  Flush();
  on_terminal_ = fd_ >= 0 && isatty(fd_) == 1;
  if (!on_terminal_ && fd_ >= 0) EnlargeIfPipe(fd_);
  drawn_once_ = false;
}

void ConsoleBuffer::AddAnyway(const char* line, size_t length, int64_t now_ms) {
  if (length > kLongestLine) length = kLongestLine;
  if (on_terminal_) {
    Replace(line, length, now_ms);
  } else {
    Append(line, length, now_ms);
  }
}

void ConsoleBuffer::Append(const char* line, size_t length, int64_t now_ms) {
  if (length_ + length > kCapacity) Flush();
  if (length_ == 0) oldest_ms_ = now_ms;
  std::memcpy(text_ + length_, line, length);
  length_ += length;
}

void ConsoleBuffer::Replace(const char* line, size_t length, int64_t now_ms) {
  if (length_ == 0) oldest_ms_ = now_ms;
  std::memcpy(text_, line, length);
  length_ = length;
  if (!drawn_once_ || now_ms - last_drawn_ms_ >= kRefreshMs) {
    drawn_once_ = true;
    last_drawn_ms_ = now_ms;
    Flush();
  }
}

bool ConsoleBuffer::AnythingWaiting() const {
  return length_ > 0 || __fpending(stream_) > 0 || deferred_changed_;
}

void ConsoleBuffer::Flush() {
  if (deferred_changed_) DrawDeferred(MonotonicMilliseconds());
  if (length_ == 0) return;
  FlushStream();
  WriteAll(text_, length_);
  length_ = 0;
}

// A slow body waits before nearly every block: the display still keeps to
// its refresh then, and is at most that much behind while the run waits.
void ConsoleBuffer::FlushBeforeWait() {
  FlushStream();
  if (deferred_changed_ && !DeferredDue(MonotonicMilliseconds())) return;
  Flush();
}

void ConsoleBuffer::Defer(DeferredLine* line) {
  Flush();
  deferred_ = line;
  deferred_changed_ = false;
  drawn_once_ = false;
}

void ConsoleBuffer::DeferredChanged(int64_t now_ms) {
  if (deferred_ == nullptr) return;
  deferred_changed_ = true;
  if (!DeferredDue(now_ms)) return;
  DrawDeferred(now_ms);
  Flush();
}

bool ConsoleBuffer::DeferredDue(int64_t now_ms) const {
  return deferred_changed_ && (!drawn_once_ || now_ms - last_drawn_ms_ >= kDisplayRefreshMs);
}

int64_t ConsoleBuffer::DeferredDueInMs(int64_t now_ms) const {
  if (!deferred_changed_ || !drawn_once_) return 0;
  const int64_t left = last_drawn_ms_ + kDisplayRefreshMs - now_ms;
  return left > 0 ? left : 0;
}

void ConsoleBuffer::RedrawDisplay(int64_t now_ms) {
  if (!ShowsDisplay()) return;
  DrawDeferred(now_ms);
  Flush();
}

// Drawn from the start of its line, clearing what a longer display before
// it left to the right.
void ConsoleBuffer::DrawDeferred(int64_t now_ms) {
  static constexpr char kClearToEnd[] = "\x1b[K";
  deferred_changed_ = false;
  drawn_once_ = true;
  last_drawn_ms_ = now_ms;
  text_[0] = '\r';
  length_ = 1 + deferred_->Make(text_ + 1, kCapacity - sizeof kClearToEnd, now_ms);
  std::memcpy(text_ + length_, kClearToEnd, sizeof kClearToEnd - 1);
  length_ += sizeof kClearToEnd - 1;
  display_shown_ = true;
}

void ConsoleBuffer::BeforeOtherText(bool closes_display) {
  static constexpr char kClearLine[] = "\r\x1b[K";
  Flush();
  if (display_shown_ && !closes_display) {
    FlushStream();
    WriteAll(kClearLine, sizeof kClearLine - 1);
  }
  display_shown_ = false;
}

void ConsoleBuffer::FlushIfDue(int64_t now_ms) {
  if (length_ > 0 && now_ms - oldest_ms_ >= kMaxWaitMs) Flush();
}

int64_t MonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
