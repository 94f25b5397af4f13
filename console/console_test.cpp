// What the console shows of a server's text: visible controls on a terminal
// of either coding, the bytes as they came on a pipe; and consoles side by
// side in one process, each with its own text.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/pseudo_terminal.h"
#include "testing/recorded_console.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

TEST(VisibleControlBytes, EveryControlButTabIsShownAsHex) {
  const struct {
    const char* text;
    const char* eight_bit;
    const char* utf8;
  } cases[] = {
      {"plain text: 100%", "plain text: 100%", "plain text: 100%"},
      {"tab\tstays", "tab\tstays", "tab\tstays"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
      {"fake\rline", "fake\\x0dline", "fake\\x0dline"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "\\x01\\x1f\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      // OSC 2 (\x32 is its "2"), as a single byte and as U+009D.
      {"\x9d\x32;t\x9c", "\\x9d2;t\\x9c", "\\x9d2;t\\x9c"},
      {"\xc2\x9d\x32;t\xc2\x9c", "\xc2\\x9d2;t\xc2\\x9c", "\\xc2\\x9d2;t\\xc2\\x9c"},
      // Latin-1 "ete" with accents: text in 8 bits, not UTF-8.
      {"\xe9t\xe9", "\xe9t\xe9", "\\xe9t\\xe9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.eight_bit, VisibleControlBytes(c.text, TerminalCoding::kEightBit).Text())
        << c.text;
    EXPECT_STREQ(c.utf8, VisibleControlBytes(c.text, TerminalCoding::kUtf8).Text()) << c.text;
  }
}

// Each console's lines, its text without a line end and its progress lines
// go to its own file, in the order it was given them: a progress line made
// before a line comes before it, whatever the other console wrote meanwhile.
TEST(Console, TwoConsolesInOneProcessKeepTheirTextApart) {
  const std::string first_progress = "Progress: 1024\t\t\r";
  const std::string second_progress = "Progress: 2048/4096 bytes 50.00%\t\t\r";
  RecordedConsole first;
  RecordedConsole second;
  first.Buffer().Start();
  second.Buffer().Start();
  first.Buffer().Add(first_progress.data(), first_progress.size(), 0);
  second.WriteText("Opening connection...");
  second.Buffer().Add(second_progress.data(), second_progress.size(), 0);
  first.WriteLine("the first console's line");
  second.WriteLine("");
  second.WriteLine("the second console's line");
  first.Buffer().Add(first_progress.data(), first_progress.size(), 0);
  first.Buffer().Flush();
  EXPECT_EQ(first_progress + "the first console's line\n" + first_progress, first.Take());
  EXPECT_EQ("Opening connection..." + second_progress + "\nthe second console's line\n",
            second.Take());
}

// Whether a server's text is shown as it came is each console's own
// question: one on a terminal shows the controls visibly, one on a file
// beside it keeps the bytes.
TEST(Console, EachConsoleShowsServerTextForItsOwnStream) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  ASSERT_NE(nullptr, terminal.TerminalStream());
  Console on_terminal(terminal.TerminalStream(), TerminalCoding::kUtf8);
  RecordedConsole on_file;
  const Estring retitle = "X-Title: \x1b]0;owned\x07 \xc2\x9d";
  EXPECT_TRUE(on_terminal.OnTerminal());
  EXPECT_FALSE(on_file.OnTerminal());
  on_terminal.WriteLine(on_terminal.ServerText(retitle));
  on_file.WriteLine(on_file.ServerText(retitle));
  EXPECT_EQ("X-Title: \\x1b]0;owned\\x07 \\xc2\\x9d\n", terminal.TakeAllWritten());
  EXPECT_EQ(std::string(retitle.Text()) + "\n", on_file.Take());
}

// A status that retitles the terminal with C1 bytes, headers that do it
// with ESC and with U+009D, bytes that are not UTF-8, and UTF-8 text.
const char* const kHostileHead[] = {
    "HTTP/1.1 404 \x9d\x32;PWNED\x9c",
    "X-Title: \x1b]0;owned\x07\x1b[2J",
    "X-Utf8-Title: \xc2\x9d\x32;PWNED\xc2\x9c",
    "X-Broken: \xe2\x82 \xed\xa0\x80 \xc0\xaf \xe9t\xe9",
    "X-Name: caf\xc3\xa9 \xc3\x9d",
};
const char kHostileBody[] = "page \x1b]52;c;eA==\x07\r\n";

std::string HostileAnswer() {
  return HttpAnswer(std::vector<std::string>(std::begin(kHostileHead), std::end(kHostileHead)),
                    kHostileBody);
}

// The echo of the head, the error line and the page, as they came.
std::string AsTheyCame() {
  std::string lines;
  for (const char* line : kHostileHead) lines += std::string(">") + line + "\n";
  return lines + "\nHTTP Error: 404 \x9d\x32;PWNED\x9c\npage \x1b]52;c;eA==\x07\n";
}

const char kOnEightBitTerminal[] =
    ">HTTP/1.1 404 \\x9d2;PWNED\\x9c\n"
    ">X-Title: \\x1b]0;owned\\x07\\x1b[2J\n"
    ">X-Utf8-Title: \xc2\\x9d2;PWNED\xc2\\x9c\n"
    ">X-Broken: \xe2\\x82 \xed\xa0\\x80 \xc0\xaf \xe9t\xe9\n"
    ">X-Name: caf\xc3\xa9 \xc3\\x9d\n"
    "\nHTTP Error: 404 \\x9d2;PWNED\\x9c\n"
    "page \\x1b]52;c;eA==\\x07\n";

const char kOnUtf8Terminal[] =
    ">HTTP/1.1 404 \\x9d2;PWNED\\x9c\n"
    ">X-Title: \\x1b]0;owned\\x07\\x1b[2J\n"
    ">X-Utf8-Title: \\xc2\\x9d2;PWNED\\xc2\\x9c\n"
    ">X-Broken: \\xe2\\x82 \\xed\\xa0\\x80 \\xc0\\xaf \\xe9t\\xe9\n"
    ">X-Name: caf\xc3\xa9 \xc3\x9d\n"
    "\nHTTP Error: 404 \\x9d2;PWNED\\x9c\n"
    "page \\x1b]52;c;eA==\\x07\n";

struct Shown {
  std::string Text;
  int ExitStatus = -1;
};

Shown RunOnTerminal(const std::string& url, const std::string& dir,
                    const std::vector<std::string>& locale) {
  PseudoTerminal terminal;
  if (!terminal.Ok()) return {"(no pseudo terminal)", -1};
  ChildOptions options;
  options.StdoutFd = terminal.TerminalFd();
  options.Environment = locale;
  ChildProcess run(TuglineBinary(), {url}, dir, options);
  ProgramResult result = run.Wait(kProgramTimeLimitMs);
  return {terminal.TakeAllWritten(), result.ExitStatus};
}

// The locale is read as the C library reads it: LC_ALL, then LC_CTYPE, then
// LANG, an empty one skipped.
TEST(ServerText, TerminalOfEachLocaleGetsVisibleControlsPipeGetsTheBytes) {
  const struct {
    std::vector<std::string> locale;
    const char* shown;
  } cases[] = {
      {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, kOnUtf8Terminal},
      {{"LC_ALL=", "LC_CTYPE=", "LANG=C"}, kOnEightBitTerminal},
      {{"LC_ALL=", "LC_CTYPE=C.UTF-8", "LANG=C"}, kOnUtf8Terminal},
      {{"LC_ALL=C", "LC_CTYPE=C.UTF-8", "LANG=C.UTF-8"}, kOnEightBitTerminal},
  };
  TempDir dir;
  ScriptedServer server(std::vector<Script>(2 * std::size(cases), Script().Send(HostileAnswer())));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/f";
  for (const auto& c : cases) {
    const std::string locale = c.locale[0] + " " + c.locale[1] + " " + c.locale[2];
    Shown shown = RunOnTerminal(url, dir.Path(), c.locale);
    EXPECT_EQ(1, shown.ExitStatus) << locale << "\n" << shown.Text;
    EXPECT_NE(std::string::npos, shown.Text.find(c.shown)) << locale << "\n" << shown.Text;
    EXPECT_EQ(std::string::npos, shown.Text.find('\x1b')) << locale << ": a raw ESC was shown";
    ProgramResult piped = RunTuglineWithEnvironment({url}, dir.Path(), c.locale);
    EXPECT_NE(std::string::npos, piped.Stdout.find(AsTheyCame())) << locale << "\n" << piped.Stdout;
  }
}

}  // namespace
