// What the console shows of a server's text: visible control bytes on a
// terminal, the bytes as they came on a pipe.
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

// The cases show where the line is drawn: bytes below 0x20 and 0x7f become a backslash, an x and
// two lower-case hex digits, while bytes from 0x80 up pass unchanged, so the two UTF-8 bytes of an
// accented letter stay readable.
TEST(VisibleControlBytes, EveryControlByteButTabIsShownAsHex) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"plain text: 100%", "plain text: 100%"},
      {"tab\tstays", "tab\tstays"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"fake\rline", "fake\\x0dline"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.shown, VisibleControlBytes(c.text).Text()) << c.text;
}

const char kHostileHeader[] = "X-Title: \x1b]0;owned\x07\x1b[2J";

// Escapes stand in the reason text, a header and the body, so one answer covers three ways by
// which server text reaches the console.
std::string HostileAnswer() {
  return HttpAnswer({"HTTP/1.1 404 Not \x1b[31mFound", kHostileHeader},
                    "page \x1b]52;c;eA==\x07\r\n");
}

TEST(ServerText, TerminalGetsVisibleEscapesPipeGetsTheBytes) {
  TempDir dir;
  // The same answer is scripted twice, once for the piped run and once for the run on the
  // terminal.
  ScriptedServer server({Script().Send(HostileAnswer()), Script().Send(HostileAnswer())});
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/f";

  ProgramResult piped = RunTuglineBinary({url}, dir.Path());
  EXPECT_NE(std::string::npos, piped.Stdout.find(std::string(">") + kHostileHeader + "\n"));
  EXPECT_NE(std::string::npos, piped.Stdout.find("HTTP Error: 404 Not \x1b[31mFound\n"));

  // script(1) runs the program on a pseudo-terminal and copies what it shows.
  ChildProcess terminal("/usr/bin/script",
                        {"-qec", "exec '" + TuglineBinary() + "' " + url, "/dev/null"}, dir.Path());
  ProgramResult shown = terminal.Wait(kProgramTimeLimitMs);
  // The e among script's options makes it hand on the exit status of the program it ran, so this 1
  // is the program's own.
  EXPECT_EQ(1, shown.ExitStatus) << shown.Stdout;
  EXPECT_NE(std::string::npos, shown.Stdout.find(">X-Title: \\x1b]0;owned\\x07\\x1b[2J"))
      << shown.Stdout;
  EXPECT_NE(std::string::npos, shown.Stdout.find("HTTP Error: 404 Not \\x1b[31mFound"));
  EXPECT_NE(std::string::npos, shown.Stdout.find("page \\x1b]52;c;eA==\\x07"));
  // This searches the whole output, not just the lines checked above.
  EXPECT_EQ(std::string::npos, shown.Stdout.find('\x1b')) << "a raw escape reached the terminal";
}

}  // namespace
