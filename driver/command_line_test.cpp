/*
 * Checks the option parser in two ways. One group of tests hands argument lists straight to
 * ParseCommandLine and compares the filled CommandLine with tables of expected values. The other
 * group starts the built program with the same kinds of words and looks at its output, exit status
 * and files. Where a run must end early, its URL points at a loopback listener that nobody serves
 * and it works in a new empty folder: a waiting connection or a file there shows that the program
 * went too far. Such a listener is shared by the cases of a test, so the check also takes what it
 * finds out of the backlog.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "testing/loopback_port.h"
#include "testing/pseudo_terminal.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"

namespace {

// Rows are filled by position. The first six members are given in every row, and the ones with
// defaults can be left off the end, so a row that wants connections has to spell out mode,
// follow_redirects and unknown as well.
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
  int connections = 1;
};

constexpr RunMode kUnknown = RunMode::kUnknownOption;

std::string Joined(const std::vector<const char*>& arguments) {
  // The list "-h " and "u" becomes [ '-h ' 'u' ]: the quotes make blanks and empty arguments
  // visible in a failure message. An empty list gives [ ].
  std::string text = "[";
  for (const char* argument : arguments) text += std::string(" '") + argument + "'";
  return text + " ]";
}

// Many rows differ in one blank, dash or letter, because words are matched whole: "-h" is the
// option, while "-h " and "-hq" are URL words and "--h" is unknown. Others follow which option
// consumes a word. In "u -o --x -p" the -o takes --x as its name, and the -p left without a value
// becomes the URL, replacing u.
const ParseCase kParseCases[] = {
    {{}, "", "", "", false, false},
    {{"http://h/f"}, "http://h/f", "", "", false, false},
    {{"-h"}, "", "", "", true, false},
    {{"-q"}, "", "", "", false, true},
    {{"-h", "-q"}, "", "", "", true, true},
    {{"-h", "-Q", "http://h/"}, "http://h/", "", "", true, true},
    // "-H" is "-h", and "--header" takes a header field.
    {{"-H", "http://h/"}, "http://h/", "", "", true, false},
    {{"--header", "X-Key: 1", "http://h/"}, "http://h/", "", "", false, false},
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
    {{"--RETRIES", "u"}, "u", "", "", false, false, kUnknown, false, "--RETRIES"},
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
    {{"--connections", "4", "u"}, "u", "", "", false, false, RunMode::kDownload, false, "", 4},
    {{"u", "--CONNECTIONS", "16"}, "u", "", "", false, false, RunMode::kDownload, false, "", 16},
    {{"--connections", "2", "--connections", "8", "u"},
     "u",
     "",
     "",
     false,
     false,
     RunMode::kDownload,
     false,
     "",
     8},
};

TEST(ParseCommandLineTest, ArgumentListsGiveTheirValues) {
  for (const ParseCase& c : kParseCases) {
    CommandLine values;
    // data() of an empty vector may be null, which is allowed here because the count is then 0 and
    // no argument is read.
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    std::string tag = Joined(c.arguments);
    // The == of Estring ignores letter case, as -Q matching -q shows; EXPECT_STREQ on the raw text
    // also catches a value whose case was changed.
    EXPECT_STREQ(c.target, values.TargetText.Text()) << tag;
    EXPECT_STREQ(c.proxy, values.ProxyText.Text()) << tag;
    EXPECT_STREQ(c.output, values.OutputName.Text()) << tag;
    EXPECT_EQ(c.head_only, values.HeadOnly) << tag;
    EXPECT_EQ(c.quiet, values.Quiet) << tag;
    EXPECT_EQ(c.mode, values.Mode) << tag;
    EXPECT_EQ(c.follow_redirects, values.FollowRedirects) << tag;
    EXPECT_STREQ(c.unknown, values.UnknownOption.Text()) << tag;
    EXPECT_EQ(c.connections, values.Connections) << tag;
  }
}

// The values of --retry, --timeout and --connections: whole numbers only,
// the last one given counts, and a bad one is a usage error whatever
// follows.
TEST(ParseCommandLineTest, NumericOptionsTakeWholeNumbers) {
  // The two numbers are checked for bad rows too: a refused value must leave its field at the
  // default 0.
  struct NumberCase {
    std::vector<const char*> arguments;
    int32_t retries;
    int32_t timeout;
    RunMode mode;
    const char* bad_line;
  };
  // Written out again here, not taken from the parser's table, so a changed message is noticed.
  const char* retry_line = "Error: --retry needs a whole number (0 or more)";
  const char* timeout_line = "Error: --timeout needs a whole number of seconds (1 or more)";
  const char* connections_line = "Error: --connections needs a whole number from 2 to 16";
  // 999999999 has nine digits and passes, 1000000000 has ten and is refused. 0 is a valid retry
  // count but below the least timeout. In "--retry --version" the second word is eaten as the
  // value, so the mode is the bad value and not the version. In "--retry u" the URL is eaten
  // likewise.
  const NumberCase cases[] = {
      {{"u"}, 0, 0, RunMode::kDownload, ""},
      {{"u", "--retry", "5"}, 5, 0, RunMode::kDownload, ""},
      {{"--RETRY", "0", "u"}, 0, 0, RunMode::kDownload, ""},
      {{"u", "--timeout", "2", "--Retry", "3"}, 3, 2, RunMode::kDownload, ""},
      {{"--retry", "1", "--retry", "7", "u"}, 7, 0, RunMode::kDownload, ""},
      {{"u", "--timeout", "999999999"}, 0, 999999999, RunMode::kDownload, ""},
      {{"u", "--timeout", "1000000000"}, 0, 0, RunMode::kBadOptionValue, timeout_line},
      {{"u", "--retry"}, 0, 0, RunMode::kBadOptionValue, retry_line},
      {{"u", "--retry", ""}, 0, 0, RunMode::kBadOptionValue, retry_line},
      {{"u", "--retry", "+1"}, 0, 0, RunMode::kBadOptionValue, retry_line},
      {{"u", "--retry", "3x"}, 0, 0, RunMode::kBadOptionValue, retry_line},
      {{"--retry", "u"}, 0, 0, RunMode::kBadOptionValue, retry_line},
      {{"u", "--timeout", "0"}, 0, 0, RunMode::kBadOptionValue, timeout_line},
      {{"u", "--timeout", " 2"}, 0, 0, RunMode::kBadOptionValue, timeout_line},
      {{"--timeout", "x", "--retry", "y", "u"}, 0, 0, RunMode::kBadOptionValue, timeout_line},
      {{"--retry", "--version"}, 0, 0, RunMode::kBadOptionValue, retry_line},
      {{"--retry", "x", "--z"}, 0, 0, RunMode::kUnknownOption, retry_line},
      {{"--connections", "1", "u"}, 0, 0, RunMode::kBadOptionValue, connections_line},
      {{"--connections", "17", "u"}, 0, 0, RunMode::kBadOptionValue, connections_line},
      {{"--connections", "4x", "u"}, 0, 0, RunMode::kBadOptionValue, connections_line},
      {{"u", "--connections"}, 0, 0, RunMode::kBadOptionValue, connections_line},
  };
  for (const NumberCase& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    std::string tag = Joined(c.arguments);
    EXPECT_EQ(values.Retries, c.retries) << tag;
    EXPECT_EQ(values.TimeoutSeconds, c.timeout) << tag;
    EXPECT_EQ(values.Mode, c.mode) << tag;
    // Looked at for each mode: in "--retry x --z" the unknown option decides the mode, yet the
    // line of the bad value stays recorded.
    EXPECT_STREQ(values.BadValueLine.Text(), c.bad_line) << tag;
  }
}

// --checksum takes the next word whatever it is, and as the last word an
// empty value, which the run then refuses.
TEST(ParseCommandLineTest, ChecksumTakesTheNextWord) {
  // has_checksum and value are separate, because a trailing --checksum gives true with an empty
  // text, which the value alone could not tell from no option.
  struct ChecksumCase {
    std::vector<const char*> arguments;
    bool has_checksum;
    const char* value;
    const char* target;
  };
  // In "--checksum --help u" the word --help is the value, so no help is asked for and the mode
  // stays kDownload.
  const ChecksumCase cases[] = {
      {{"u"}, false, "", "u"},
      {{"--checksum", "sha256:ab", "u"}, true, "sha256:ab", "u"},
      {{"u", "--CHECKSUM", "x"}, true, "x", "u"},
      {{"u", "--checksum"}, true, "", "u"},
      {{"--checksum", "--help", "u"}, true, "--help", "u"},
      {{"--checksum", "a", "--checksum", "b", "u"}, true, "b", "u"},
  };
  for (const ChecksumCase& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    const std::string tag = Joined(c.arguments);
    EXPECT_EQ(values.HasChecksum, c.has_checksum) << tag;
    EXPECT_STREQ(values.ChecksumText.Text(), c.value) << tag;
    EXPECT_STREQ(values.TargetText.Text(), c.target) << tag;
    // The parser does not judge the text, so even "x" or an empty value leaves the mode alone; the
    // refusals are tested with the built program further down.
    EXPECT_EQ(values.Mode, RunMode::kDownload) << tag;
  }
}

// The options of a list run: -i, --output-dir and --json take the next word
// unchanged, but not an empty one or none; the numbers must be in their
// ranges. Every URL word is kept, in order, while TargetText stays the last
// one.
TEST(ParseCommandLineTest, ListRunOptionsTakeTheirValues) {
  // The defaults are those of an untouched CommandLine: 16 connections in all, 6 to one origin,
  // and 0 for a --parallel that was not given.
  struct ListCase {
    std::vector<const char*> arguments;
    std::vector<const char*> targets;
    bool list_run = false;
    const char* list_file = "";
    const char* output_dir = "";
    const char* json = "";
    int32_t parallel = 0;
    int32_t max_connections = 16;
    int32_t max_per_origin = 6;
    const char* bad_line = "";
    RunMode mode = RunMode::kDownload;
  };
  const char* parallel_line = "Error: --parallel needs a whole number from 1 to 64";
  const char* connections_line = "Error: --max-connections needs a whole number from 1 to 256";
  const char* per_origin_line = "Error: --max-per-origin needs a whole number from 1 to 64";
  const char* list_line = "Error: -i needs a list file (or - for standard input)";
  const char* dir_line = "Error: --output-dir needs a folder";
  const char* json_line = "Error: --json needs a file name (or - for standard output)";
  constexpr RunMode kBad = RunMode::kBadOptionValue;
  // The limits are met from both sides: 64 passes for --parallel while 0 and 65 fail, and 256
  // passes for --max-connections while 257 fails. A refused --parallel keeps 0 and so makes no
  // list run, and --max-connections alone does not make one either. The last row is a list run
  // even though its unknown option decides the mode, since IsListRun looks at the fields only. "-p
  // -i u" is none, because -i is the proxy there.
  const ListCase cases[] = {
      {{"u"}, {"u"}},
      {{"a", "b"}, {"a", "b"}},
      {{"a", "-p"}, {"a", "-p"}},
      {{"-p", "-i", "u"}, {"u"}},
      {{"-o", "-i", "u"}, {"u"}},
      {{"-i", "l.txt", "a", "b"}, {"a", "b"}, true, "l.txt"},
      {{"-I", "-"}, {}, true, "-"},
      {{"-i", "a", "-i", "b"}, {}, true, "b"},
      {{"-i", "--x", "u"}, {"u"}, true, "--x"},
      {{"--output-dir", "d", "u"}, {"u"}, true, "", "d"},
      {{"u", "--OUTPUT-DIR", "--help"}, {"u"}, true, "", "--help"},
      {{"--json", "-", "u"}, {"u"}, true, "", "", "-"},
      {{"u", "--json", "out.json"}, {"u"}, true, "", "", "out.json"},
      {{"--parallel", "4", "a", "b"}, {"a", "b"}, true, "", "", "", 4},
      {{"--Parallel", "1"}, {}, true, "", "", "", 1},
      {{"--parallel", "64"}, {}, true, "", "", "", 64},
      {{"--max-connections", "256", "u"}, {"u"}, false, "", "", "", 0, 256},
      {{"--max-connections", "1", "--max-per-origin", "64"}, {}, false, "", "", "", 0, 1, 64},
      {{"--max-per-origin", "1"}, {}, false, "", "", "", 0, 16, 1},
      {{"--parallel", "0"}, {}, false, "", "", "", 0, 16, 6, parallel_line, kBad},
      {{"--parallel", "65"}, {}, false, "", "", "", 0, 16, 6, parallel_line, kBad},
      {{"u", "--parallel"}, {"u"}, false, "", "", "", 0, 16, 6, parallel_line, kBad},
      {{"--parallel", "u"}, {}, false, "", "", "", 0, 16, 6, parallel_line, kBad},
      {{"--max-connections", "0"}, {}, false, "", "", "", 0, 16, 6, connections_line, kBad},
      {{"--max-connections", "257"}, {}, false, "", "", "", 0, 16, 6, connections_line, kBad},
      {{"--max-per-origin", "65"}, {}, false, "", "", "", 0, 16, 6, per_origin_line, kBad},
      {{"--max-per-origin", "-1"}, {}, false, "", "", "", 0, 16, 6, per_origin_line, kBad},
      {{"u", "-i"}, {"u"}, false, "", "", "", 0, 16, 6, list_line, kBad},
      {{"-i", "", "u"}, {"u"}, false, "", "", "", 0, 16, 6, list_line, kBad},
      {{"--output-dir"}, {}, false, "", "", "", 0, 16, 6, dir_line, kBad},
      {{"--output-dir", ""}, {}, false, "", "", "", 0, 16, 6, dir_line, kBad},
      {{"u", "--json"}, {"u"}, false, "", "", "", 0, 16, 6, json_line, kBad},
      {{"--parallel", "x", "--max-connections", "0"},
       {},
       false,
       "",
       "",
       "",
       0,
       16,
       6,
       parallel_line,
       kBad},
      {{"--json", "f", "--bogus"}, {}, true, "", "", "f", 0, 16, 6, "", RunMode::kUnknownOption},
  };
  for (const ListCase& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    const std::string tag = Joined(c.arguments);
    // ASSERT and not EXPECT: the loop below indexes TargetTexts by the expected count, which a
    // shorter list would not bear.
    ASSERT_EQ(values.TargetTexts.size(), c.targets.size()) << tag;
    for (size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_STREQ(values.TargetTexts[i].Text(), c.targets[i]) << tag << " #" << i;
    }
    // back() on an empty vector is undefined, so a row without URLs is compared with an empty
    // text.
    EXPECT_STREQ(values.TargetText.Text(), c.targets.empty() ? "" : c.targets.back()) << tag;
    EXPECT_EQ(IsListRun(values), c.list_run) << tag;
    EXPECT_STREQ(values.ListFile.Text(), c.list_file) << tag;
    EXPECT_STREQ(values.OutputDir.Text(), c.output_dir) << tag;
    EXPECT_STREQ(values.JsonFile.Text(), c.json) << tag;
    EXPECT_EQ(values.Parallel, c.parallel) << tag;
    EXPECT_EQ(values.MaxConnections, c.max_connections) << tag;
    EXPECT_EQ(values.MaxPerOrigin, c.max_per_origin) << tag;
    EXPECT_STREQ(values.BadValueLine.Text(), c.bad_line) << tag;
    EXPECT_EQ(values.Mode, c.mode) << tag;
  }
}

// --header (in capitals only) and --header (in any case) take the next word as a
// header field "Name: value", one more each time; a word that is no field,
// that holds a line break or another control byte, or that names a field the
// program writes itself is refused, with a line that never shows the value.
TEST(ParseCommandLineTest, HeaderOptionsTakeFieldsAndRefuseOthers) {
  const char* malformed = "Error: --header needs a header as Name: value";
  const char* control = "Error: the header of --header holds a line break or another control byte";
  constexpr RunMode kBad = RunMode::kBadOptionValue;
  // Accepted fields show what is trimmed: the blanks and the tab around "two words" go, the blank
  // inside it and the tab inside the X-Tab value stay, and a name with nothing after its colon
  // gives an empty value. Refused names are quoted as typed, as in range and CONNECTION, although
  // they are recognised in any letter case. A line break in the value gives the control line, but
  // one in the name gives the malformed line.
  const struct {
    std::vector<const char*> arguments;
    std::vector<std::string> fields;  // "Name|value"
    const char* bad_line;
  } cases[] = {
      {{"--header", "Authorization: Bearer abc", "u"}, {"Authorization|Bearer abc"}, ""},
      {{"--header", "Cookie:a=1", "--HEADER", "X-Y:  two words \t", "u"},
       {"Cookie|a=1", "X-Y|two words"},
       ""},
      {{"--header", "X-Empty:", "u"}, {"X-Empty|"}, ""},
      {{"--header", "X-Tab: a\tb", "u"}, {"X-Tab|a\tb"}, ""},
      {{"--header", "Host: other", "u"},
       {},
       "Error: --header cannot set Host, which the program sets itself"},
      {{"--header", "range: bytes=0-", "u"},
       {},
       "Error: --header cannot set range, which the program sets itself"},
      {{"--header", "If-Range: x", "u"},
       {},
       "Error: --header cannot set If-Range, which the program sets itself"},
      {{"--header", "CONNECTION: close", "u"},
       {},
       "Error: --header cannot set CONNECTION, which the program sets itself"},
      {{"--header", "Content-Length: 5", "u"},
       {},
       "Error: --header cannot set Content-Length, which the program sets itself"},
      {{"--header", "Transfer-Encoding: chunked", "u"},
       {},
       "Error: --header cannot set Transfer-Encoding, which the program sets itself"},
      {{"--header", "X: a\r\nHost: evil", "u"}, {}, control},
      {{"--header", "X: a\nb", "u"}, {}, control},
      {{"--header", "X: \x7f", "u"}, {}, control},
      {{"--header", "NoColon", "u"}, {}, malformed},
      {{"--header", ": value", "u"}, {}, malformed},
      {{"--header", "Two Words: v", "u"}, {}, malformed},
      {{"--header", "X\r\nY: v", "u"}, {}, malformed},
      {{"--header", "Name : v", "u"}, {}, malformed},
      {{"u", "--header"}, {}, malformed},
  };
  for (const auto& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    const std::string tag = Joined(c.arguments);
    std::vector<std::string> fields;
    for (const HeaderField& field : values.Headers) {
      // Name and value are joined by a bar so that a whole list can be compared and printed at
      // once; the fields keep the order of the options.
      fields.push_back(std::string(field.Name.Text()) + "|" + field.Value.Text());
    }
    EXPECT_EQ(fields, c.fields) << tag;
    EXPECT_STREQ(values.BadValueLine.Text(), c.bad_line) << tag;
    // The expected mode follows from the row: an empty bad_line means a download, any other a
    // refused value.
    EXPECT_EQ(values.Mode, *c.bad_line == '\0' ? RunMode::kDownload : kBad) << tag;
  }
}

TEST(ParseCommandLineTest, NetrcOptionsNameTheirFile) {
  const struct {
    std::vector<const char*> arguments;
    bool netrc;
    const char* file;
    const char* bad_line;
  } cases[] = {
      {{"u"}, false, "", ""},
      {{"--netrc", "u"}, true, "", ""},
      {{"--NETRC", "u"}, true, "", ""},
      {{"--netrc-file", "my.netrc", "u"}, false, "my.netrc", ""},
      {{"u", "--netrc-file"}, false, "", "Error: --netrc-file needs a file name"},
      {{"--netrc-file", "", "u"}, false, "", "Error: --netrc-file needs a file name"},
  };
  for (const auto& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    const std::string tag = Joined(c.arguments);
    EXPECT_EQ(values.Netrc, c.netrc) << tag;
    EXPECT_STREQ(values.NetrcFile.Text(), c.file) << tag;
    // Either option is enough: "--netrc-file my.netrc" leaves Netrc false and still makes
    // UsesNetrc true, while a refused file name alone leaves NetrcFile empty and gives false.
    EXPECT_EQ(UsesNetrc(values), c.netrc || *c.file != '\0') << tag;
    EXPECT_STREQ(values.BadValueLine.Text(), c.bad_line) << tag;
  }
}

TEST(ParseCommandLineTest, UpdateIsASwitch) {
  // "--update=yes" is not split at the sign but is an unknown option as a whole, so update stays
  // false; after -o the word is a file name. The URL is found in each row all the same.
  const struct {
    std::vector<const char*> arguments;
    bool update;
    const char* target;
  } cases[] = {
      {{"u"}, false, "u"},
      {{"--update", "u"}, true, "u"},
      {{"u", "--UPDATE"}, true, "u"},
      {{"-o", "--update", "u"}, false, "u"},
      {{"--update=yes", "u"}, false, "u"},
  };
  for (const auto& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    const std::string tag = Joined(c.arguments);
    EXPECT_EQ(values.Update, c.update) << tag;
    EXPECT_STREQ(values.TargetText.Text(), c.target) << tag;
  }
}

// Only a -p that takes a value counts as given, an empty one too: it then
// keeps the environment's proxy out.
TEST(ParseCommandLineTest, TellsWhetherDashPWasGiven) {
  // An empty value still counts, because ProxyGiven is set by the option and not by its text. A -p
  // at the end takes no value and becomes the URL, so it does not count.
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
  // back() below needs a text that is not empty, so the test ends here otherwise.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  size_t start = 0;
  // Goes line by line: end is the index of the line end, so end - start leaves it out, and a line
  // may hold 79 characters at most. The search for the next line end relies on the text closing
  // with one, as checked above.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    EXPECT_LT(end - start, 80u) << text.substr(start, end - start);
    start = end + 1;
  }
  for (const char* word : {"URL",
                           "-p",
                           "-o",
                           "-h",
                           "-q",
                           "-L",
                           "--retry",
                           "--timeout",
                           "--connections",
                           "--help",
                           "--version",
                           "-i",
                           "--output-dir",
                           "--parallel",
                           "--max-connections",
                           "--max-per-origin",
                           "--json",
                           "--header",
                           "--netrc",
                           "--netrc-file",
                           "--update"}) {
    // The line end and two blanks before the word and the one blank behind tie the match to the
    // start of an entry. Without the blank behind, --netrc would be found in --netrc-file; without
    // the part in front, a mention inside a description could count.
    EXPECT_NE(text.find(std::string("\n  ") + word + " "), std::string::npos) << word;
  }
}

// ---- the built binary ----------------------------------------------------

const std::string kBanner = std::string(kBannerLine) + "\n\n";
// Expected outputs are put together from the program's own constants, so a new banner or usage
// text needs no change here. Both arrays are initialised from literals at compile time, which
// makes them ready before these strings are built during start-up.
const std::string kUsage = std::string(kUsageLine) + "\n";

// A connect to a listening port completes in the kernel whether or not
// anyone accepts, so a connection the program made is still waiting in the
// backlog after it ended. It is taken out, so that the next case starts
// with an empty backlog.
bool TakeWaitingConnection(const LoopbackPort& port, int time_limit_ms) {
  // With a limit of 0 poll only looks and returns at once; a time-out gives 0 and a failure -1,
  // and both count as no connection.
  pollfd waiting = {port.Descriptor(), POLLIN, 0};
  if (poll(&waiting, 1, time_limit_ms) != 1) return false;
  // SOCK_CLOEXEC keeps the descriptor from a program started meanwhile. The connection is closed
  // unread: only its having been there counts.
  int connection = accept4(port.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
  if (connection >= 0) close(connection);
  return true;
}

// Each of these runs ends at once; a run that goes to the network instead
// waits for an answer that never comes, until this limit.
constexpr int kShortRunMs = 5000;

// Runs the binary with arguments, which end the run before the network:
// its standard output is expected and nothing else happens (no standard
// error, no file, no connection to listener).
void ExpectEndBeforeTheNetwork(const std::vector<std::string>& arguments,
                               const std::string& expected, int exit_status,
                               const LoopbackPort& listener) {
  // The pointers are borrowed from arguments, which outlives them here; they serve only for the
  // message.
  std::vector<const char*> words;
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  const std::string tag = Joined(words);
  // A new folder for each call, so that being empty afterwards proves that this run left no file.
  TempDir dir;
  ProgramResult result = RunTuglineBinary(arguments, dir.Path(), kShortRunMs);
  EXPECT_EQ(result.Stdout, expected) << tag;
  EXPECT_EQ(result.Stderr, "") << tag;
  EXPECT_EQ(result.ExitStatus, exit_status) << tag;
  // The overload with an error_code does not throw for a folder it cannot read; it returns false
  // on an error, so that fails the check too.
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path(), error)) << tag;
  // A limit of 0 is enough, because the program has ended and a connection it had made would be in
  // the backlog already.
  EXPECT_FALSE(TakeWaitingConnection(listener, 0)) << tag;
}

// The banner ends with an empty line, then come the error line and the usage line; the whole
// output is compared, so anything more would fail.
std::string Refused(const std::string& word) {
  return kBanner + "Error: unknown option " + word + "\n" + kUsage;
}

const char kRetryLine[] = "Error: --retry needs a whole number (0 or more)";
const char kTimeoutLine[] = "Error: --timeout needs a whole number of seconds (1 or more)";

std::string BadValue(const std::string& line) { return kBanner + line + "\n" + kUsage; }

// A mistyped option is never taken for the URL: nothing is sent and no file
// is made, whatever else the line holds. The options known are still known
// in any letter case.
TEST(CommandLineBinaryTest, UnknownOptionsEndTheRunBeforeTheNetworkAndTheFile) {
  // One listener for all the rows; the URL holds its real port, so a run that took the URL up
  // would connect and be seen.
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/file.bin";
  const std::string help = kBanner + kUsage + kOptionsText;
  struct UnknownCase {
    std::vector<std::string> arguments;
    std::string output;
    int exit_status;
  };
  // Errors outrank the texts in either order: "--help --x" and "--x --version" both end with
  // status 1 and the refusal. Of two unknown words the first is named, of two bad values the first
  // is told, and an unknown word wins over a bad value before it. The last two rows are good
  // options with status 0, and --version prints its line without the banner.
  const UnknownCase cases[] = {
      {{url, "--max-time=5"}, Refused("--max-time=5"), 1},
      {{"--RETRIES", url}, Refused("--RETRIES"), 1},
      {{url, "--"}, Refused("--"), 1},
      {{"---x", url}, Refused("---x"), 1},
      {{"-o", "out.bin", url, "--Help=x"}, Refused("--Help=x"), 1},
      {{url, "--first", "-q", "--second"}, Refused("--first"), 1},
      {{"--help", "--x"}, Refused("--x"), 1},
      {{"--x", "--version"}, Refused("--x"), 1},
      {{"--vers"}, Refused("--vers"), 1},
      {{url, "--retry"}, BadValue(kRetryLine), 1},
      {{"--RETRY", "x", url}, BadValue(kRetryLine), 1},
      {{url, "--retry", "-1"}, BadValue(kRetryLine), 1},
      {{url, "--timeout", "0"}, BadValue(kTimeoutLine), 1},
      {{"--Timeout", "1.5", url}, BadValue(kTimeoutLine), 1},
      {{url, "--timeout"}, BadValue(kTimeoutLine), 1},
      {{"--retry", "2", "--timeout", "x", "--retry", "y", url}, BadValue(kTimeoutLine), 1},
      {{"--retry", "x", "--help"}, BadValue(kRetryLine), 1},
      {{"--retry", "x", "--y", url}, Refused("--y"), 1},
      {{"--HeLp", url}, help, 0},
      {{url, "--VERSION"}, std::string(kVersionLine) + "\n", 0},
  };
  for (const UnknownCase& c : cases) {
    ExpectEndBeforeTheNetwork(c.arguments, c.output, c.exit_status, listener);
  }
  // The same URL alone does connect, and the check sees it.
  TempDir dir;
  // Counter-proof for the rows above: if the check could not see a connection, they would pass for
  // nothing. The program is started without waiting for its end, since nobody answers it, and poll
  // gets the long limit because the connection may take a moment to come.
  ChildProcess download(TuglineBinary(), {url}, dir.Path());
  EXPECT_TRUE(TakeWaitingConnection(listener, kProgramTimeLimitMs));
  download.Wait(0);
}

// A bad value of an option of a list run ends the run before the network
// and the file, as a bad --retry does.
TEST(CommandLineBinaryTest, ABadListRunValueEndsTheRunBeforeTheNetworkAndTheFile) {
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/file.bin";
  struct BadCase {
    std::vector<std::string> arguments;
    std::string line;
  };
  // The URL stands before or after the bad option, and the refusal is the same. 300 and 65 lie
  // above the limits of 256 and 64, 0 lies below the least of 1, and x is no number.
  const BadCase cases[] = {
      {{url, "--parallel", "0"}, "Error: --parallel needs a whole number from 1 to 64"},
      {{"--PARALLEL", "65", url}, "Error: --parallel needs a whole number from 1 to 64"},
      {{url, "--max-connections", "300"},
       "Error: --max-connections needs a whole number from 1 to 256"},
      {{url, "--max-per-origin", "x"}, "Error: --max-per-origin needs a whole number from 1 to 64"},
      {{url, "-i"}, "Error: -i needs a list file (or - for standard input)"},
      {{"-i", "", url}, "Error: -i needs a list file (or - for standard input)"},
      {{url, "--output-dir"}, "Error: --output-dir needs a folder"},
      {{url, "--json"}, "Error: --json needs a file name (or - for standard output)"},
  };
  for (const BadCase& c : cases) {
    ExpectEndBeforeTheNetwork(c.arguments, BadValue(c.line), 1, listener);
  }
}

// A refused --header value, and a netrc file that cannot be read, end the run
// before the network and the file; the value of --header is never shown.
TEST(CommandLineBinaryTest, ARefusedHeaderOrNetrcEndsTheRunBeforeTheNetworkAndTheFile) {
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/file.bin";
  const std::string missing = "/nonexistent/folder/x.netrc";
  struct BadCase {
    std::vector<std::string> arguments;
    std::string output;
  };
  // Three header rows hold s3cret in the value or as the whole word; because the complete output
  // is compared, its turning up in a message would fail the row. An unreadable netrc file gets its
  // line without the usage line, unlike a --netrc-file without a name.
  const BadCase cases[] = {
      {{url, "--header", "Host: s3cret.example"},
       BadValue("Error: --header cannot set Host, which the program sets itself")},
      {{"--header", "Range: bytes=0-", url},
       BadValue("Error: --header cannot set Range, which the program sets itself")},
      {{url, "--header", "X-Key: s3cret\r\nHost: other"},
       BadValue("Error: the header of --header holds a line break or another control byte")},
      {{url, "--header", "s3cret"}, BadValue("Error: --header needs a header as Name: value")},
      {{url, "--header"}, BadValue("Error: --header needs a header as Name: value")},
      {{url, "--netrc-file"}, BadValue("Error: --netrc-file needs a file name")},
      {{url, "--netrc-file", missing},
       kBanner + "Error: unable to read netrc file " + missing + "\n"},
  };
  for (const BadCase& c : cases) {
    ExpectEndBeforeTheNetwork(c.arguments, c.output, 1, listener);
  }
}

// A --checksum value that cannot be used ends the run before the network
// and the file: a malformed one with its line and the usage line, and in a
// build without OpenSSL any value with the reason.
TEST(CommandLineBinaryTest, AnUnusableChecksumEndsTheRunBeforeTheNetworkAndTheFile) {
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/file.bin";
  // 64 hexadecimal digits are the 256 bits of a SHA-256 digest; several rows below spoil this one
  // well-formed value by a single character.
  const std::string hex64(64, 'a');
  const std::string wanted_form = "Error: --checksum wants sha256:HEX or sha512:HEX\n";
  const std::string wanted_64 = "Error: --checksum wants 64 hexadecimal digits for sha256\n";
  const std::string wanted_128 = "Error: --checksum wants 128 hexadecimal digits for sha512\n";
  const std::string no_openssl =
      "Error: --checksum needs OpenSSL, which this build of tugline does not use\n";
  struct UnusableCase {
    std::vector<std::string> arguments;
    // Empty marks a row to be skipped in a build that can compute digests, as the last row's value
    // is then valid.
    std::string output;
  };
  // A name that is unknown or misspelt, even by a leading blank, gets the general line, while a
  // known name gets the count of digits it wants. 63 digits, 65 digits, a g at the end and a
  // trailing blank all give the line for 64. SHA512 in capitals is known, so 64 digits bring up
  // the line for 128.
  const std::vector<UnusableCase> cases = {
      {{url, "--checksum"}, kBanner + wanted_form + kUsage},
      {{"--checksum", "", url}, kBanner + wanted_form + kUsage},
      {{"--checksum", "sha256", url}, kBanner + wanted_form + kUsage},
      {{"--checksum", "sha1:" + std::string(40, 'a'), url}, kBanner + wanted_form + kUsage},
      {{"--checksum", "md5:" + std::string(32, 'a'), url}, kBanner + wanted_form + kUsage},
      {{"--checksum", " sha256:" + hex64, url}, kBanner + wanted_form + kUsage},
      {{"--checksum", "sha-256:" + hex64, url}, kBanner + wanted_form + kUsage},
      {{"--checksum", "sha256:", url}, kBanner + wanted_64 + kUsage},
      {{"--checksum", "sha256:" + hex64.substr(1), url}, kBanner + wanted_64 + kUsage},
      {{"--checksum", "sha256:" + hex64 + "a", url}, kBanner + wanted_64 + kUsage},
      {{"--checksum", "sha256:" + hex64.substr(1) + "g", url}, kBanner + wanted_64 + kUsage},
      {{"--checksum", "sha256:" + hex64 + " ", url}, kBanner + wanted_64 + kUsage},
      {{"--checksum", "SHA512:" + hex64, url}, kBanner + wanted_128 + kUsage},
      {{"-o", "out.bin", "--checksum", "sha256:" + hex64, url},
       kDigestBuiltIn ? "" : kBanner + no_openssl},
  };
  for (const UnusableCase& c : cases) {
    if (c.output.empty()) continue;  // a value this build uses: the nginx tests run it
    ExpectEndBeforeTheNetwork(c.arguments, c.output, 1, listener);
  }
  // With -o - the console is standard error, and nothing could be checked
  // before the bytes were gone.
  TempDir dir;
  // The digest itself is well formed, so it is the pairing with -o - that is refused. The messages
  // are expected on standard error and standard output stays empty, as it is reserved for the
  // body.
  ProgramResult result =
      RunTuglineBinary({"-o", "-", "--checksum", "sha256:" + hex64, url}, dir.Path(), kShortRunMs);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_EQ(result.Stdout, "");
  EXPECT_EQ(result.Stderr,
            kBanner + "Error: --checksum checks a file, not standard output (-o -)\n" + kUsage);
  EXPECT_FALSE(TakeWaitingConnection(listener, 0));
}

// The word after -p or -o is its value, even one that looks like an option.
TEST(CommandLineBinaryTest, AValueAfterDashOIsAFileNameEvenWithTwoDashes) {
  // If -o did not consume them, --x would end the run as an unknown option and --help would show
  // the help, and neither would make the file.
  for (const char* name : {"--x", "--help"}) {
    ScriptedServer server(
        Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 3"}, "abc")));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
    TempDir dir;
    ProgramResult result = RunTuglineBinary({"-o", name, url}, dir.Path());
    EXPECT_EQ(result.ExitStatus, 0) << name;
    EXPECT_EQ(result.Stdout.find("Error"), std::string::npos) << name << result.Stdout;
    EXPECT_EQ(ReadFile(dir.File(name)), "abc") << name;
    // Stopped before Requests() is read, so the count is taken when no more can come in.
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
  // The doubled backslash in the expected text stands for one: the four visible characters \x1b
  // take the place of the single ESC byte.
  EXPECT_NE(shown.find("Error: unknown option --x\\x1b[2J\n"), std::string::npos) << shown;
  // Checked apart, as the visible form could have been shown in addition to the raw byte.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;

  // Here \x1b in the expected text is the byte itself, so the pipe must receive the word
  // unaltered.
  ProgramResult piped = RunTuglineBinary({"--x\x1b[2J"}, dir.Path());
  EXPECT_NE(piped.Stdout.find("Error: unknown option --x\x1b[2J\n"), std::string::npos);
}

TEST(CommandLineTest, LimitRateTakesTheNextWordAsItsRate) {
  struct RateCase {
    std::vector<const char*> arguments;
    RunMode mode;
    int64_t rate;
    const char* refused_line;
  };
  // 2M is 2 << 20 = 2097152 bytes and 500k is 500 << 10 = 512000. 2MB is refused although it
  // begins like a valid rate. --help after --limit-rate is its value and is quoted in the line; in
  // the row with x and y the first one is quoted, and the --help after them does not win.
  const RateCase cases[] = {
      {{"http://h/", "--limit-rate", "2M"}, RunMode::kDownload, 2 << 20, ""},
      {{"--LIMIT-RATE", "500k", "http://h/"}, RunMode::kDownload, 500 << 10, ""},
      {{"--limit-rate", "1", "--limit-rate", "3k", "http://h/"}, RunMode::kDownload, 3072, ""},
      {{"http://h/", "--limit-rate", "2MB"},
       RunMode::kBadOptionValue,
       0,
       "Error: invalid rate 2MB for --limit-rate (bytes per second, as 500k or 2M)"},
      {{"--limit-rate", "--help", "http://h/"},
       RunMode::kBadOptionValue,
       0,
       "Error: invalid rate --help for --limit-rate (bytes per second, as 500k or 2M)"},
      {{"http://h/", "--limit-rate"},
       RunMode::kBadOptionValue,
       0,
       "Error: no rate for --limit-rate (bytes per second, as 500k or 2M)"},
      {{"--limit-rate", "x", "--limit-rate", "y", "--help"},
       RunMode::kBadOptionValue,
       0,
       "Error: invalid rate x for --limit-rate (bytes per second, as 500k or 2M)"},
      {{"--limit-rate", "x", "--bogus"}, RunMode::kUnknownOption, 0, ""},
  };
  for (const RateCase& c : cases) {
    CommandLine values;
    ParseCommandLine(static_cast<int>(c.arguments.size()), c.arguments.data(), values);
    const std::string tag = Joined(c.arguments);
    EXPECT_EQ(values.Mode, c.mode) << tag;
    // A refused rate leaves LimitRate at 0, the value for no limit, so it is the mode that must
    // stop the run.
    EXPECT_EQ(values.LimitRate, c.rate) << tag;
    // The unknown-option row leaves refused_line empty without meaning that no line was recorded,
    // so the text is compared only for this mode.
    if (c.mode == RunMode::kBadOptionValue) {
      EXPECT_EQ(std::string(values.BadValueLine.Text()), c.refused_line) << tag;
    }
    // The rate is never taken for the URL.
    if (c.mode == RunMode::kDownload) {
      EXPECT_EQ(std::string(values.TargetText.Text()), "http://h/") << tag;
    }
  }
}

// A rate that cannot be read ends the run before the network and the file,
// as an unknown option does.
TEST(CommandLineBinaryTest, ARefusedRateEndsTheRunBeforeTheNetworkAndTheFile) {
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/file.bin";
  // Shared end of both kinds of line; the first part either quotes the word or says that there is
  // none.
  const std::string hint = " for --limit-rate (bytes per second, as 500k or 2M)\n";
  struct RefusedCase {
    std::vector<std::string> arguments;
    std::string line;
  };
  // 0 is refused as a rate; in LimitRate it stands for no limit. A fraction and a sign are refused
  // too, and -5 is taken as the value although it begins with a dash. --help after a bad rate does
  // not show the help.
  const RefusedCase cases[] = {
      {{url, "--limit-rate", "2MB"}, "Error: invalid rate 2MB" + hint},
      {{url, "--limit-rate", "0"}, "Error: invalid rate 0" + hint},
      {{url, "--limit-rate", "1.5k"}, "Error: invalid rate 1.5k" + hint},
      {{url, "--limit-rate", "-5"}, "Error: invalid rate -5" + hint},
      {{url, "--limit-rate"}, "Error: no rate" + hint},
      {{"--limit-rate", "fast", "--help"}, "Error: invalid rate fast" + hint},
  };
  for (const RefusedCase& c : cases) {
    ExpectEndBeforeTheNetwork(c.arguments, kBanner + c.line + kUsage, 1, listener);
  }
}

// Body bytes on a terminal would garble it and could drive it: "-o -" to a
// terminal is refused on standard error, with nothing on the terminal, no
// connection and no file.
TEST(CommandLineBinaryTest, DashOIsRefusedWhenStandardOutputIsATerminal) {
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  LoopbackPort listener(LoopbackPort::kListening);
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/file.bin";
  // Both rows name standard output, the second with -O and -q, so neither the letter case nor
  // quiet may change the refusal.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{url, "-o", "-"}, std::vector<std::string>{"-q", "-O", "-", url}}) {
    std::vector<const char*> words;
    for (const std::string& argument : arguments) words.push_back(argument.c_str());
    const std::string tag = Joined(words);
    TempDir dir;
    ChildOptions options;
    options.StdoutFd = terminal.TerminalFd();
    ChildProcess run(TuglineBinary(), arguments, dir.Path(), options);
    // Waited for before the terminal is read, so TakeAllWritten comes after everything the run
    // wrote.
    ProgramResult result = run.Wait(kShortRunMs);
    EXPECT_EQ(result.ExitStatus, 1) << tag;
    EXPECT_EQ(
        result.Stderr,
        kBanner + "Error: -o - needs standard output to be a pipe or a file, not a terminal\n")
        << tag;
    EXPECT_EQ(terminal.TakeAllWritten(), "") << tag;
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path(), error)) << tag;
    // The listener is shared by both runs; a connection made by the first is found and taken out
    // here, and is not charged to the second.
    EXPECT_FALSE(TakeWaitingConnection(listener, 0)) << tag;
  }
}

}  // namespace
