#include "driver/command_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/loopback_port.h"
#include "testing/pseudo_terminal.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

struct ParseCase {
  std::vector<const char*> arguments;
  const char* target;
  const char* proxy;
  const char* output;
  bool head_only;
  bool quiet;
  RunMode mode = RunMode::kDownload;
  bool follow_redirects = false;
  const char* unknown = "";
};

constexpr RunMode kUnknown = RunMode::kUnknownOption;

std::string Joined(const std::vector<const char*>& arguments) {
  std::string text = "[";
  for (const char* argument : arguments) text += std::string(" '") + argument + "'";
  return text + " ]";
}

const ParseCase kParseCases[] = {
    {{}, "", "", "", false, false},
    {{"http://h/f"}, "http://h/f", "", "", false, false},
    {{"-h"}, "", "", "", true, false},
    {{"-q"}, "", "", "", false, true},
    {{"-h", "-q"}, "", "", "", true, true},
    {{"-H", "-Q", "http://h/"}, "http://h/", "", "", true, true},
    {{"http://h/", "-h", "-q"}, "http://h/", "", "", true, true},
    {{"http://h/f", "-p", "proxy:3128", "-o", "out.bin"},
     "http://h/f",
     "proxy:3128",
     "out.bin",
     false,
     false},
    {{"-P", "proxy", "-O", "out", "http://h/f"}, "http://h/f", "proxy", "out", false, false},
    {{"http://h/f", "-p"}, "-p", "", "", false, false},
    {{"http://h/f", "-o"}, "-o", "", "", false, false},
    {{"-p", "proxy", "http://h/f", "-P"}, "-P", "proxy", "", false, false},
    {{"http://first/", "http://second/"}, "http://second/", "", "", false, false},
    {{"-o", "", "http://h/f"}, "http://h/f", "", "", false, false},
    {{"-o", "name", "-o", "", "http://h/f"}, "http://h/f", "", "", false, false},
    {{"-p", "a", "-p", "b", "u"}, "u", "b", "", false, false},
    {{"-p", "-h", "u"}, "u", "-h", "", false, false},
    {{"-o", "-p", "u"}, "u", "", "-p", false, false},
    {{"-p", "-o", "x"}, "x", "-o", "", false, false},
    {{"-hq"}, "-hq", "", "", false, false},
    {{"--h"}, "", "", "", false, false, kUnknown, false, "--h"},
    {{"-h "}, "-h ", "", "", false, false},
    {{"h"}, "h", "", "", false, false},
    {{"--help"}, "", "", "", false, false, RunMode::kShowHelp},
    {{"--version"}, "", "", "", false, false, RunMode::kShowVersion},
    {{"--HELP"}, "", "", "", false, false, RunMode::kShowHelp},
    {{"--Version"}, "", "", "", false, false, RunMode::kShowVersion},
    {{"http://h/f", "-q", "--help"}, "http://h/f", "", "", false, true, RunMode::kShowHelp},
    {{"--version", "http://h/f"}, "http://h/f", "", "", false, false, RunMode::kShowVersion},
    {{"--help", "--version"}, "", "", "", false, false, RunMode::kShowVersion},
    {{"--version", "--help"}, "", "", "", false, false, RunMode::kShowHelp},
    {{"-p", "--help", "u"}, "u", "--help", "", false, false},
    {{"-o", "--version", "u"}, "u", "", "--version", false, false},
    {{"-help"}, "-help", "", "", false, false},
    {{"--help=x"}, "", "", "", false, false, kUnknown, false, "--help=x"},
    {{"--vers"}, "", "", "", false, false, kUnknown, false, "--vers"},
    {{"-v"}, "-v", "", "", false, false},
    {{"-L", "http://h/f"}, "http://h/f", "", "", false, false, RunMode::kDownload, true},
    {{"http://h/f", "-l"}, "http://h/f", "", "", false, false, RunMode::kDownload, true},
    {{"-q", "-L", "-h", "u", "-L"}, "u", "", "", true, true, RunMode::kDownload, true},
    {{"-L", "-p"}, "-p", "", "", false, false, RunMode::kDownload, true},
    {{"-p", "-L", "u"}, "u", "-L", "", false, false},
    {{"-o", "-L", "u"}, "u", "", "-L", false, false},
    {{"u", "-L", "--help"}, "u", "", "", false, false, RunMode::kShowHelp, true},
    {{"-LL"}, "-LL", "", "", false, false},
    {{"--L"}, "", "", "", false, false, kUnknown, false, "--L"},
    {{"-L "}, "-L ", "", "", false, false},
    {{"-Lq"}, "-Lq", "", "", false, false},
    {{"u", "--max-time=5"}, "u", "", "", false, false, kUnknown, false, "--max-time=5"},
    {{"--RETRY", "u"}, "u", "", "", false, false, kUnknown, false, "--RETRY"},
    {{"--"}, "", "", "", false, false, kUnknown, false, "--"},
    {{"---x", "-q"}, "", "", "", false, true, kUnknown, false, "---x"},
    {{"--a", "u", "--b"}, "u", "", "", false, false, kUnknown, false, "--a"},
    {{"--help", "--x"}, "", "", "", false, false, kUnknown, false, "--x"},
    {{"--x", "--version"}, "", "", "", false, false, kUnknown, false, "--x"},
    {{"-o", "--x", "u"}, "u", "", "--x", false, false},
    {{"-p", "--", "u"}, "u", "--", "", false, false},
    {{"-o", "--x"}, "", "", "--x", false, false},
    {{"u", "-o", "--x", "-p"}, "-p", "", "--x", false, false},
    {{"-x", "-"}, "-", "", "", false, false},
};

TEST(ParseCommandLineTest, ArgumentListsGiveTheirValues) {
  for (const ParseCase& c : kParseCases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    std::string tag = Joined(c.arguments);
    EXPECT_STREQ(c.target, values.TargetText.Text()) << tag;
    EXPECT_STREQ(c.proxy, values.ProxyText.Text()) << tag;
    EXPECT_STREQ(c.output, values.OutputName.Text()) << tag;
    EXPECT_EQ(c.head_only, values.HeadOnly) << tag;
    EXPECT_EQ(c.quiet, values.Quiet) << tag;
    EXPECT_EQ(c.mode, values.Mode) << tag;
    EXPECT_EQ(c.follow_redirects, values.FollowRedirects) << tag;
    EXPECT_STREQ(c.unknown, values.UnknownOption.Text()) << tag;
  }
}

// Only a -p that takes a value counts as given, an empty one too: it then
// keeps the environment's proxy out.
TEST(ParseCommandLineTest, TellsWhetherDashPWasGiven) {
  const struct {
    std::vector<const char*> arguments;
    bool given;
  } cases[] = {
      {{"u"}, false},           {{"-p", "http://proxy:3128", "u"}, true},
      {{"-p", "", "u"}, true},  {{"u", "-p"}, false},
      {{"-P", "x", "u"}, true},
  };
  for (const auto& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    EXPECT_EQ(values.ProxyGiven, c.given) << Joined(c.arguments);
  }
}

// The help is read on a terminal: every line fits 80 columns, and every
// option word starts a line of its own.
TEST(OptionsTextTest, NamesEveryOptionWithinEightyColumns) {
  const std::string text = kOptionsText;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
  for (const char* word : {"URL", "-p", "-o", "-h", "-q", "-L", "--help", "--version"}) {
    EXPECT_NE(text.find(std::string("\n  ") + word + " "), std::string::npos) << word;
  }
}

// ---- the built binary ----------------------------------------------------

const std::string kBanner = std::string(kBannerLine) + "\n\n";
const std::string kUsage = std::string(kUsageLine) + "\n";

// A connect to a listening port completes in the kernel whether or not
// anyone accepts, so a connection the program made is still waiting in the
// backlog after it ended. It is taken out, so that the next case starts
// with an empty backlog.
bool TakeWaitingConnection(const LoopbackPort& port, int time_limit_ms) {
  pollfd waiting = {port.Descriptor(), POLLIN, 0};
  if (poll(&waiting, 1, time_limit_ms) != 1) return false;
  int connection = accept4(port.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
  if (connection >= 0) close(connection);
  return true;
}

// Each of these runs ends at once; a run that goes to the network instead
// waits for an answer that never comes, until this limit.
constexpr int kShortRunMs = 5000;

std::string Refused(const std::string& word) {
  return kBanner + "Error: unknown option " + word + "\n" + kUsage;
}

// A mistyped option is never taken for the URL: nothing is sent and no file
// is made, whatever else the line holds. The options known are still known
// in any letter case.
TEST(CommandLineBinaryTest, UnknownOptionsEndTheRunBeforeTheNetworkAndTheFile) {
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/file.bin";
  const std::string help = kBanner + kUsage + kOptionsText;
  struct UnknownCase {
    std::vector<std::string> arguments;
    std::string output;
    int exit_status;
  };
  const UnknownCase cases[] = {
      {{url, "--max-time=5"}, Refused("--max-time=5"), 1},
      {{"--RETRY", url}, Refused("--RETRY"), 1},
      {{url, "--"}, Refused("--"), 1},
      {{"---x", url}, Refused("---x"), 1},
      {{"-o", "out.bin", url, "--Help=x"}, Refused("--Help=x"), 1},
      {{url, "--first", "-q", "--second"}, Refused("--first"), 1},
      {{"--help", "--x"}, Refused("--x"), 1},
      {{"--x", "--version"}, Refused("--x"), 1},
      {{"--vers"}, Refused("--vers"), 1},
      {{"--HeLp", url}, help, 0},
      {{url, "--VERSION"}, std::string(kVersionLine) + "\n", 0},
  };
  for (const UnknownCase& c : cases) {
    std::vector<const char*> words;
    for (const std::string& argument : c.arguments) words.push_back(argument.c_str());
    const std::string tag = Joined(words);
    TempDir dir;
    ProgramResult result = RunTuglineBinary(c.arguments, dir.Path(), kShortRunMs);
    EXPECT_EQ(result.Stdout, c.output) << tag;
    EXPECT_EQ(result.Stderr, "") << tag;
    EXPECT_EQ(result.ExitStatus, c.exit_status) << tag;
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path(), error)) << tag;
    EXPECT_FALSE(TakeWaitingConnection(listener, 0)) << tag;
  }
  // The same URL alone does connect, and the check sees it.
  TempDir dir;
  ChildProcess download(TuglineBinary(), {url}, dir.Path());
  EXPECT_TRUE(TakeWaitingConnection(listener, kProgramTimeLimitMs));
  download.Wait(0);
}

// The word after -p or -o is its value, even one that looks like an option.
TEST(CommandLineBinaryTest, AValueAfterDashOIsAFileNameEvenWithTwoDashes) {
  for (const char* name : {"--x", "--help"}) {
    ScriptedServer server(
        Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 3"}, "abc")));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
    TempDir dir;
    ProgramResult result = RunTuglineBinary({"-o", name, url}, dir.Path());
    EXPECT_EQ(result.ExitStatus, 0) << name;
    EXPECT_EQ(result.Stdout.find("Error"), std::string::npos) << name << result.Stdout;
    EXPECT_EQ(ReadFile(dir.File(name)), "abc") << name;
    server.Stop();
    EXPECT_EQ(server.Requests().size(), 1u) << name;
  }
}

// The word is shown as typed to a pipe, but a terminal sees its control
// bytes in visible form: a word from a script cannot clear the screen.
TEST(CommandLineBinaryTest, AnUnknownOptionCannotDriveTheTerminal) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  TempDir dir;
  ChildOptions options;
  options.StdoutFd = terminal.TerminalFd();
  ChildProcess run(TuglineBinary(), {"--x\x1b[2J"}, dir.Path(), options);
  EXPECT_EQ(run.Wait(10000).ExitStatus, 1);
  const std::string shown = terminal.TakeAllWritten();
  EXPECT_NE(shown.find("Error: unknown option --x\\x1b[2J\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;

  ProgramResult piped = RunTuglineBinary({"--x\x1b[2J"}, dir.Path());
  EXPECT_NE(piped.Stdout.find("Error: unknown option --x\x1b[2J\n"), std::string::npos);
}

}  // namespace
