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
//   - by FlushBeforeWait, together with whatever the console's stream
//     holds, before the run waits on the network (for each line of the
//     answer, for each receive of the body that finds nothing ready), so
//     that a log shows the run's state while it waits and keeps it if the
//     run is killed then,
//   - by Console::WriteLine (console.h), before any other console line.
// On a terminal each line overwrites the one before, so only the newest line
// waits: the first line of each kRefreshMs is drawn at once and a line that
// a newer one replaces while it waits is never drawn.
//
// On a terminal the progress display is a line made only when it is drawn
// (DeferredLine): the body tells the buffer that it changed, and the buffer
// asks for its text when it writes, at most once per kDisplayRefreshMs
// before a wait and always when flushed, so that the last state is drawn.
// Other text that follows a drawn display starts on a cleared line, except
// the line end that closes the display and keeps it on the screen
// (BeforeOtherText).
//
// The buffer stands in front of a stream's descriptor (standard output, for
// the program): its text reaches the descriptor after whatever the stream
// holds (it is flushed first); a stream without one (a console block's, in
// memory) takes the text itself. A write that fails with EPIPE (the reader of the
// pipe went away) drops the console: /dev/null takes the descriptor's place
// and the run goes on without one. The object owns its storage and cannot
// be copied; one thread uses it.
#ifndef TUGLINE_CONSOLE_CONSOLE_BUFFER_H
#define TUGLINE_CONSOLE_CONSOLE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// A line that is made when it is drawn, into out (room bytes at most, no
// line end), with now_ms the time of the drawing; returns its length.
class DeferredLine {
 public:
  virtual size_t Make(char* out, size_t room, int64_t now_ms) = 0;

 protected:
  ~DeferredLine() = default;
};

class ConsoleBuffer {
 public:
  static constexpr int64_t kMaxWaitMs = 50;
  static constexpr int64_t kRefreshMs = 50;
  static constexpr size_t kCapacity = 256 * 1024;
  static constexpr size_t kLongestLine = 256;
  static constexpr int64_t kDisplayRefreshMs = 100;

  // stream: where the other console text goes; the buffer writes to its
  // descriptor. Not owned; open for as long as the buffer is used. A new
  // buffer takes the descriptor for a pipe or a file until Start() looks.
  explicit ConsoleBuffer(std::FILE* stream);
  ConsoleBuffer(const ConsoleBuffer&) = delete;
  ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

  // Writes what waits and looks again whether fd is a terminal; a pipe is
  // enlarged to the system's largest (fewer writes, fewer wake-ups of its
  // reader). A body calls it before its first line.
  void Start();
  bool OnTerminal() const { return on_terminal_; }
  int Fd() const { return fd_; }

  // A line of at most kLongestLine bytes, made at now_ms (any steady clock in
  // milliseconds, MonotonicMilliseconds() in the program). A line for a pipe
  // or a file that fits behind the lines waiting is only copied there (a
  // fast download adds a million lines per GiB).
  void Add(const char* line, size_t length, int64_t now_ms) {
    if (!on_terminal_ && length_ > 0 && length <= kLongestLine && length_ + length <= kCapacity) {
      std::memcpy(text_ + length_, line, length);
      length_ += length;
      return;
    }
    AddAnyway(line, length, now_ms);
  }
  bool Waiting() const { return length_ > 0; }
  // Whether text waits here or in the stream; costs no system call.
  bool AnythingWaiting() const;
  void Flush();
  void FlushBeforeWait();
  void FlushIfDue(int64_t now_ms);
  // On a terminal: line is the display from now on, until nullptr; the
  // buffer takes it for a line made anew. The line must outlive its use.
  void Defer(DeferredLine* line);
  // The display changed at now_ms: drawn at once when kDisplayRefreshMs
  // passed since it was last drawn, else at the next flush.
  void DeferredChanged(int64_t now_ms);
  // How long a changed display still waits for its refresh, from now_ms; 0
  // when none waits or it is due. A body about to wait for the network
  // watches the socket that long first, so that a stall shows the latest
  // count.
  int64_t DeferredDueInMs(int64_t now_ms) const;
  // Whether a display is the terminal's current line.
  bool ShowsDisplay() const { return deferred_ != nullptr && display_shown_; }
  // A display on the screen drawn anew at now_ms with the count it shows, so
  // that its rate and time left follow a stall of the network.
  void RedrawDisplay(int64_t now_ms);
  // Before text other than progress: draws what waits and, when a display
  // is on the screen, clears its line unless the text is the line end that
  // closes it (closes_display).
  void BeforeOtherText(bool closes_display);
  // After a write to fd failed with EPIPE: fd writes to /dev/null from now
  // on and nothing waits.
  void DropConsole();

 private:
  // Add, whatever the line and the buffer.
  void AddAnyway(const char* line, size_t length, int64_t now_ms);
  void Append(const char* line, size_t length, int64_t now_ms);
  void Replace(const char* line, size_t length, int64_t now_ms);
  void WriteAll(const char* text, size_t length);
  void FlushStream();
  bool DeferredDue(int64_t now_ms) const;
  void DrawDeferred(int64_t now_ms);

  std::FILE* const stream_;
  const int fd_;
  bool on_terminal_ = false;
  size_t length_ = 0;
  int64_t oldest_ms_ = 0;  // when the oldest waiting line was made
  bool drawn_once_ = false;
  int64_t last_drawn_ms_ = 0;
  DeferredLine* deferred_ = nullptr;
  bool deferred_changed_ = false;
  bool display_shown_ = false;  // a display is the terminal's current line
  char text_[kCapacity];
};

// The steady clock in milliseconds.
int64_t MonotonicMilliseconds();

#endif  // TUGLINE_CONSOLE_CONSOLE_BUFFER_H
