#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
};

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
    {{"--h"}, "--h", "", "", false, false},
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
    {{"--help=x"}, "--help=x", "", "", false, false},
    {{"--vers"}, "--vers", "", "", false, false},
    {{"-v"}, "-v", "", "", false, false},
    {{"-L", "http://h/f"}, "http://h/f", "", "", false, false, RunMode::kDownload, true},
    {{"http://h/f", "-l"}, "http://h/f", "", "", false, false, RunMode::kDownload, true},
    {{"-q", "-L", "-h", "u", "-L"}, "u", "", "", true, true, RunMode::kDownload, true},
    {{"-L", "-p"}, "-p", "", "", false, false, RunMode::kDownload, true},
    {{"-p", "-L", "u"}, "u", "-L", "", false, false},
    {{"-o", "-L", "u"}, "u", "", "-L", false, false},
    {{"u", "-L", "--help"}, "u", "", "", false, false, RunMode::kShowHelp, true},
    {{"-LL"}, "-LL", "", "", false, false},
    {{"--L"}, "--L", "", "", false, false},
    {{"-L "}, "-L ", "", "", false, false},
    {{"-Lq"}, "-Lq", "", "", false, false},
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

}  // namespace
