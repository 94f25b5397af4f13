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
    {{"http://h/f", "-p", "proxy:3128", "-o", "out.bin"}, "http://h/f", "proxy:3128", "out.bin",
     false, false},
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
  }
}

}  // namespace
