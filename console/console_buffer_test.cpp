#include "console/console_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/pseudo_terminal.h"
#include "testing/recorded_console.h"
#include "testing/temp_dir.h"

namespace {

std::string Line(int number) { return "Progress: " + std::to_string(number) + "\t\t\r"; }

// A console buffer in front of a file, so that what reached the descriptor
// can be read at any moment.
class FileConsole {
 public:
  FileConsole() {
    stream_ = std::fopen(path_.c_str(), "we");
    buffer_ = std::make_unique<ConsoleBuffer>(stream_);
    buffer_->Start();
  }
  ~FileConsole() {
    buffer_.reset();
    std::fclose(stream_);
  }
  FileConsole(const FileConsole&) = delete;
  FileConsole& operator=(const FileConsole&) = delete;

  ConsoleBuffer& Buffer() { return *buffer_; }
  void Add(const std::string& line, int64_t now_ms) {
    buffer_->Add(line.data(), line.size(), now_ms);
  }
  std::string Written() const { return ReadFile(path_); }

 private:
  TempDir dir_;
  std::string path_ = dir_.File("console");
  std::FILE* stream_ = nullptr;
  std::unique_ptr<ConsoleBuffer> buffer_;
};

TEST(ConsoleBuffer, ForAFileLinesWaitAndArriveWholeAndInOrder) {
  FileConsole console;
  EXPECT_FALSE(console.Buffer().OnTerminal());
  std::string all;
  for (int i = 1; i <= 3; ++i) {
    console.Add(Line(i), 1000);
    all += Line(i);
  }
  EXPECT_TRUE(console.Buffer().Waiting());
  EXPECT_EQ("", console.Written()) << "nothing before a flush";
  console.Buffer().Flush();
  EXPECT_FALSE(console.Buffer().Waiting());
  EXPECT_EQ(all, console.Written());
}

TEST(ConsoleBuffer, FlushIfDueWritesOnceTheOldestLineHasWaited) {
  struct Case {
    int64_t later_ms;  // after the first line
    bool written;
  } cases[] = {{0, false},
               {ConsoleBuffer::kMaxWaitMs - 1, false},
               {ConsoleBuffer::kMaxWaitMs, true},
               {10 * ConsoleBuffer::kMaxWaitMs, true}};
  for (const Case& c : cases) {
    FileConsole console;
    console.Add(Line(1), 5000);
    console.Add(Line(2), 5000 + c.later_ms);
    console.Buffer().FlushIfDue(5000 + c.later_ms);
    EXPECT_EQ(c.written ? Line(1) + Line(2) : "", console.Written()) << c.later_ms;
  }
}

TEST(ConsoleBuffer, AFullBufferWritesWhatWaitsBeforeTakingMore) {
  FileConsole console;
  std::string line(ConsoleBuffer::kLongestLine, 'x');
  std::string all;
  size_t lines = ConsoleBuffer::kCapacity / line.size();
  for (size_t i = 0; i < lines; ++i) {
    console.Add(line, 0);
    all += line;
  }
  EXPECT_EQ("", console.Written()) << "the buffer holds exactly its capacity";
  console.Add("y", 0);
  EXPECT_EQ(all, console.Written());
  console.Buffer().Flush();
  EXPECT_EQ(all + "y", console.Written());
}

// Any other console text follows the progress lines made before it, also
// when the console's stream holds text of its own.
TEST(ConsoleBuffer, OtherConsoleLinesFollowTheWaitingText) {
  RecordedConsole console;
  console.Buffer().Start();
  console.WriteText("held by the stream ");
  console.Buffer().Add(Line(1).data(), Line(1).size(), 0);
  console.Buffer().Add(Line(2).data(), Line(2).size(), 0);
  console.WriteLine("a line");
  EXPECT_EQ("held by the stream " + Line(1) + Line(2) + "a line\n", console.Take());
}

// On a terminal a line that the next one overwrites within a refresh need
// not be drawn: the first line of each refresh is drawn at once, the newest
// waiting one when the buffer is flushed.
TEST(ConsoleBuffer, OnATerminalOnlyTheLinesOfEachRefreshAreDrawn) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  ConsoleBuffer console(terminal.TerminalStream());
  console.Start();
  ASSERT_TRUE(console.OnTerminal());
  const int64_t refresh = ConsoleBuffer::kRefreshMs;
  struct Step {
    int line;
    int64_t now_ms;
    bool flush;
    std::string drawn;  // what the terminal has received after the step
  } steps[] = {
      {1, 1000, false, Line(1)},
      {2, 1001, false, ""},
      {3, 1000 + refresh - 1, false, ""},
      {4, 1000 + refresh, false, Line(4)},
      {5, 1000 + refresh + 1, false, ""},
      {6, 1000 + refresh + 2, true, Line(6)},
      {7, 1000 + refresh + 3, true, Line(7)},
  };
  for (const Step& s : steps) {
    console.Add(Line(s.line).data(), Line(s.line).size(), s.now_ms);
    if (s.flush) console.Flush();
    EXPECT_EQ(s.drawn, terminal.TakeAllWritten()) << "line " << s.line;
  }
}

// The display of a body, whose text the test sets.
class FixedLine final : public DeferredLine {
 public:
  size_t Make(char* out, size_t room, int64_t) override {
    size_t length = std::min(room, text.size());
    std::memcpy(out, text.data(), length);
    ++made;
    return length;
  }
  std::string text;
  int made = 0;
};

std::string Drawn(const std::string& display) { return "\r" + display + "\x1b[K"; }

// A display is made only when drawn: the first change at once, then at most
// once per refresh, and the newest on a flush; other text after it starts
// on a cleared line, but the line end that closes it keeps it.
TEST(ConsoleBuffer, ADeferredDisplayKeepsToItsRefreshAndIsClearedForOtherText) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  ConsoleBuffer console(terminal.TerminalStream());
  console.Start();
  FixedLine line;
  console.Defer(&line);
  const int64_t refresh = ConsoleBuffer::kDisplayRefreshMs;
  // A flush draws at the steady clock's time; the steps' times lie beyond.
  const int64_t t = MonotonicMilliseconds() + 1000000;
  struct Step {
    const char* what;
    std::string text;  // the display's text, set before the step
    int64_t now_ms;
    enum { kChanged, kFlush, kOtherText, kLineEnd } action;
    std::string drawn;
  } steps[] = {
      {"first change", "a", t, Step::kChanged, Drawn("a")},
      {"within the refresh", "b", t + 1, Step::kChanged, ""},
      {"still within", "c", t + refresh - 1, Step::kChanged, ""},
      {"refresh passed", "d", t + refresh, Step::kChanged, Drawn("d")},
      {"within again", "e", t + refresh + 1, Step::kChanged, ""},
      {"a flush draws the newest", "e", 0, Step::kFlush, Drawn("e")},
      {"other text clears the line", "e", 0, Step::kOtherText, "\r\x1b[K"},
      {"nothing to clear twice", "e", 0, Step::kOtherText, ""},
      {"drawn again", "f", t + 5000, Step::kChanged, Drawn("f")},
      {"the closing line end keeps it", "f", 0, Step::kLineEnd, ""},
  };
  for (const Step& s : steps) {
    line.text = s.text;
    switch (s.action) {
      case Step::kChanged:
        console.DeferredChanged(s.now_ms);
        break;
      case Step::kFlush:
        console.Flush();
        break;
      case Step::kOtherText:
        console.BeforeOtherText(false);
        break;
      case Step::kLineEnd:
        console.BeforeOtherText(true);
        break;
    }
    EXPECT_EQ(s.drawn, terminal.TakeAllWritten()) << s.what;
  }
  EXPECT_EQ(line.made, 4) << "made only when drawn";
  console.Defer(nullptr);
}

TEST(ConsoleBuffer, AChangedDisplayTellsHowLongItWaitsForItsRefresh) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  ConsoleBuffer console(terminal.TerminalStream());
  console.Start();
  FixedLine line;
  line.text = "x";
  console.Defer(&line);
  EXPECT_EQ(console.DeferredDueInMs(1000), 0) << "nothing changed";
  console.DeferredChanged(1000);
  console.DeferredChanged(1030);
  EXPECT_TRUE(console.AnythingWaiting());
  EXPECT_EQ(console.DeferredDueInMs(1030), ConsoleBuffer::kDisplayRefreshMs - 30);
  EXPECT_EQ(console.DeferredDueInMs(1000 + ConsoleBuffer::kDisplayRefreshMs), 0);
  console.Defer(nullptr);
  EXPECT_EQ(Drawn("x") + Drawn("x"), terminal.TakeAllWritten()) << "the newest drawn at the end";
}

}  // namespace

namespace {

// A pipe grows to the largest the system allows, and the text through it
// is the same.
TEST(ConsoleBuffer, APipeGrowsToTheSystemsLargest) {
  int most = 0;
  FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r");
  ASSERT_NE(limit, nullptr);
  ASSERT_EQ(std::fscanf(limit, "%d", &most), 1);
  std::fclose(limit);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_LT(fcntl(ends[1], F_GETPIPE_SZ), most) << "a new pipe is already the largest";
  std::FILE* stream = fdopen(ends[1], "w");
  ASSERT_NE(stream, nullptr);
  ConsoleBuffer buffer(stream);
  buffer.Start();
  EXPECT_EQ(fcntl(ends[1], F_GETPIPE_SZ), most);
  buffer.Add("Progress: 1\t\t\r", 14, 0);
  buffer.Flush();
  char got[32] = {};
  EXPECT_EQ(read(ends[0], got, sizeof got), 14);
  EXPECT_STREQ(got, "Progress: 1\t\t\r");
  close(ends[0]);
  std::fclose(stream);
}

}  // namespace
