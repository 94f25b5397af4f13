// ConsoleBuffer: progress text on its way to the console.
//
// A fast download makes a progress line for every KiB, a million lines per
// GiB; written and flushed one by one they cost more than the download. The
// lines wait here and reach the descriptor in big writes, and whatever reads
// a pipe or a file gets every line, byte for byte, in its place among the
// other console text. Waiting text is written:
//   - by FlushIfDue once its oldest line is kMaxWaitMs old (the body asks
//     after each block it moves, so no line waits much longer),
//   - by Flush, at the body's end,
//   - by FlushBeforeWait, together with whatever standard output's stream
//     holds, before the run waits on the network (for each line of the
//     answer, for each receive of the body that finds nothing ready), so
//     that a log shows the run's state while it waits and keeps it if the
//     run is killed then,
//   - by WriteLine (console.h), before any other console line.
// On a terminal each line overwrites the one before, so only the newest line
// waits: the first line of each kRefreshMs is drawn at once and a line that
// a newer one replaces while it waits is never drawn.
//
// Text reaches the descriptor after whatever standard output's stream holds
// (it is flushed first). A write that fails with EPIPE (the reader of the
// pipe went away) drops the console: /dev/null takes the descriptor's place
// and the run goes on without one. The object owns its storage and cannot
// be copied; one thread uses it.
#ifndef TUGLINE_CONSOLE_CONSOLE_BUFFER_H
#define TUGLINE_CONSOLE_CONSOLE_BUFFER_H

#include <cstddef>
#include <cstdint>

class ConsoleBuffer {
 public:
  static constexpr int64_t kMaxWaitMs = 50;
  static constexpr int64_t kRefreshMs = 50;
  static constexpr size_t kCapacity = 256 * 1024;
  static constexpr size_t kLongestLine = 256;

  // fd: where the text goes. A new buffer takes fd for a pipe or a file
  // until Start() looks.
  explicit ConsoleBuffer(int fd);
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

  // Writes what waits and looks again whether fd is a terminal; a pipe is
  // enlarged to the system's largest (fewer writes, fewer wake-ups of its
  // reader). A body calls it before its first line.
  void Start();
  bool OnTerminal() const { return on_terminal_; }

  // A line of at most kLongestLine bytes, made at now_ms (any steady clock in
  // milliseconds, MonotonicMilliseconds() in the program).
  void Add(const char* line, size_t length, int64_t now_ms);
  bool Waiting() const { return length_ > 0; }
  // Whether text waits here or in standard output's stream; costs no
  // system call.
  bool AnythingWaiting() const;
  void Flush();
  void FlushBeforeWait();
  void FlushIfDue(int64_t now_ms);
  // After a write to fd failed with EPIPE: fd writes to /dev/null from now
  // on and nothing waits.
  void DropConsole();

 private:
  void Append(const char* line, size_t length, int64_t now_ms);
  void Replace(const char* line, size_t length, int64_t now_ms);
  void WriteAll(const char* text, size_t length);
  void FlushStandardOutputStream();

  const int fd_;
  bool on_terminal_ = false;
  size_t length_ = 0;
  int64_t oldest_ms_ = 0;  // when the oldest waiting line was made
  bool drawn_once_ = false;
  int64_t last_drawn_ms_ = 0;
  char text_[kCapacity];
};

// The buffer in front of standard output.
ConsoleBuffer& StandardOutputBuffer();

// The steady clock in milliseconds.
int64_t MonotonicMilliseconds();

#endif  // TUGLINE_CONSOLE_CONSOLE_BUFFER_H
