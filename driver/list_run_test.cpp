// Whole list runs of the built binary (-i, several URL words, --parallel,
// --output-dir, --json and the connection budget): against a private nginx,
// servers that note how many answers they had under way at once, a
// fault-injecting relay, the common web servers and a pseudo terminal; cut
// short by SIGINT and by SIGKILL and run again. Tests that need nginx or
// another server are skipped without it, and fail under CI.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "digest/digest.h"
#include "file/file_origin.h"
#include "testing/compare.h"
#include "testing/fault_relay.h"
#include "testing/file_attributes.h"
#include "testing/loopback_port.h"
#include "testing/nginx_server.h"
#include "testing/pseudo_terminal.h"
#include "testing/range_server.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/server_process.h"
#include "testing/signed_links.h"
#include "testing/temp_dir.h"
#include "testing/tool_digest.h"
#include "testing/under_ci.h"
#include "testing/web_servers.h"

namespace {

const std::string kBanner = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line\n";
// Far beyond what a stopped run may take to end, and far below what its
// slow downloads would take to finish.
constexpr int kStoppedRunLimitMs = 10000;
constexpr int kArrivalLimitMs = 10000;
// Apache gives a file changed within the last second only a weak ETag.
constexpr time_t kServedFileTime = 1577836800;  // 2020-01-01

using Values = std::vector<std::pair<std::string, std::string>>;

std::string Filled(std::string text, const Values& values) {
  for (const auto& value : values) ReplaceAll(text, value.first, value.second);
  return text;
}

std::vector<std::string> Filled(std::vector<std::string> words, const Values& values) {
  for (std::string& word : words) word = Filled(word, values);
  return words;
}

std::string Loopback(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The regular files under dir, by their paths from dir, sorted.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file())
      files.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Whether no connection waits in the listening port's backlog: a program
// that sent nothing never connected.
bool NoConnectionArrived(const LoopbackPort& port) {
  pollfd entry = {port.Descriptor(), POLLIN, 0};
  return poll(&entry, 1, 0) == 0;
}

// The lines that head the blocks of a pipe's text, "URL -> FILE", in order.
std::vector<std::string> BlockHeads(const std::string& text) {
  std::vector<std::string> heads;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4, "http") == 0 && line.find(" -> ") != std::string::npos)
      heads.push_back(line);
  }
  return heads;
}

// The summary that closes a list run's text, from its counts on.
std::string Summary(const std::string& text) {
  const size_t at = text.rfind("\n\nDownloaded ");
  return at == std::string::npos ? "(no summary)" : text.substr(at + 2);
}

// Writes a list file into a folder of its own, apart from the outputs.
class ListFiles {
 public:
  std::string Write(const std::string& text) {
    std::string path = dir_.File("list-" + std::to_string(++count_) + ".txt");
    WriteFile(path, text);
    return path;
  }

 private:
  TempDir dir_;
  int count_ = 0;
};

// Under /slow/ a download from the first byte comes at 128 KiB/s, so that a
// test can stop it part-way; one that resumes (with a Range) comes at once.
const char kSiteBlock[] = R"(
    root {dir}/www;
    location /slow/ {
      set $fast "$http_range$args";
      if ($fast = "") { set $limit_rate 128k; }
    })";

class ListRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    www_ = nginx_.MakeFolder("www");
    nginx_.MakeFolder("www/slow");
    ASSERT_TRUE(nginx_.Start({kSiteBlock})) << nginx_.Error();
  }

  // Puts a file of size bytes of its own under path on the server and
  // returns its bytes.
  std::string Serve(const std::string& path, size_t size) {
    std::string bytes = PatternBytes(size, ++salt_);
    const std::string file = www_ + path;
    WriteFile(file, bytes);
    chmod(file.c_str(), 0644);
    return bytes;
  }

  std::string Base() const { return Loopback(nginx_.Port(0)); }

  // Expects every file of names in dir to hold the bytes served under
  // "/" + its folder on the server + its name.
  void ExpectWhole(const std::string& dir, const std::map<std::string, std::string>& sources,
                   const std::string& tag) {
    for (const auto& source : sources)
      EXPECT_TRUE(SameBytes(source.second, ReadFile(dir + "/" + source.first)))
          << tag << ": " << source.first;
  }

  NginxServer nginx_;
  std::string www_;
  ListFiles lists_;
  uint32_t salt_ = 0;
};

// A file a download writes: its name as the run shows it ({work} stands for
// the run's folder), and the path under which the server has its bytes.
struct Written {
  std::string Shown;
  std::string Served;
};

struct GoodList {
  const char* Name;
  std::string List;                    // {base}: the server
  std::vector<std::string> Arguments;  // before "-i LIST"
  std::vector<Written> Files;          // in list order
  size_t Verified;                     // "Checksum verified" lines
};

// Comments, blank lines, CR LF, words apart by tabs, a last line without
// its end, -o and --checksum on a line in either order and letter case,
// --output-dir (a relative -o in it, an absolute one not), and URL words of
// the command line before the list's, with its -o. One download at a time:
// the blocks come in list order.
TEST_F(ListRunTest, GoodListsWriteEachLineIntoItsFile) {
  const std::map<std::string, std::string> served = {{"/a.bin", Serve("/a.bin", 3000)},
                                                     {"/b.bin", Serve("/b.bin", 70000)},
                                                     {"/c.bin", Serve("/c.bin", 1)}};
  const Values values = {{"{base}", Base()},
                         {"{sha256-a}", ToolDigestOf("sha256", served.at("/a.bin"))},
                         {"{sha512-b}", ToolDigestOf("sha512", served.at("/b.bin"))}};
  const GoodList cases[] = {
      {"comments and blank lines",
       "# the files\n\n   \n{base}/a.bin\n\t # not this one\n{base}/b.bin\n",
       {},
       {{"a.bin", "/a.bin"}, {"b.bin", "/b.bin"}},
       0},
      {"CR LF, tabs, no last line end",
       "{base}/a.bin\r\n\r\n \t{base}/b.bin\t-o\tbee.bin \r\n{base}/c.bin",
       {},
       {{"a.bin", "/a.bin"}, {"bee.bin", "/b.bin"}, {"c.bin", "/c.bin"}},
       0},
      {"-o and --checksum in either order",
       "{base}/a.bin --checksum sha256:{sha256-a} -o one.bin\n"
       "{base}/b.bin -O two.bin --CHECKSUM sha512:{sha512-b}\n",
       {},
       {{"one.bin", "/a.bin"}, {"two.bin", "/b.bin"}},
       2},
      {"--output-dir",
       "{base}/a.bin\n{base}/b.bin -o named.bin\n{base}/c.bin -o {work}/outside.bin\n",
       {"--output-dir", "out"},
       {{"out/a.bin", "/a.bin"}, {"out/named.bin", "/b.bin"}, {"{work}/outside.bin", "/c.bin"}},
       0},
      {"--output-dir and a -o folder, made as they are missing",
       "{base}/a.bin\n{base}/b.bin -o sub/named.bin\n",
       {"--output-dir", "made/deep"},
       {{"made/deep/a.bin", "/a.bin"}, {"made/deep/sub/named.bin", "/b.bin"}},
       0},
      {"URL words first",
       "{base}/a.bin\n",
       {"{base}/c.bin", "{base}/b.bin"},
       {{"c.bin", "/c.bin"}, {"b.bin", "/b.bin"}, {"a.bin", "/a.bin"}},
       0},
      {"the command line's -o for its URL word",
       "{base}/a.bin\n{base}/b.bin\n",
       {"-o", "first.bin", "{base}/c.bin"},
       {{"first.bin", "/c.bin"}, {"a.bin", "/a.bin"}, {"b.bin", "/b.bin"}},
       0},
  };
  for (const GoodList& c : cases) {
    if (c.Verified > 0 && !kDigestBuiltIn) continue;  // no --checksum in this build
    TempDir work;
    mkdir(work.File("out").c_str(), 0755);
    Values run_values = values;
    run_values.emplace_back("{work}", work.Path());
    std::vector<std::string> arguments = Filled(c.Arguments, run_values);
    arguments.push_back("-i");
    arguments.push_back(lists_.Write(Filled(c.List, run_values)));
    const ProgramResult result = RunTuglineBinary(arguments, work.Path());

    EXPECT_EQ(result.ExitStatus, 0) << c.Name << "\n" << result.Stdout;
    EXPECT_EQ(result.Stderr, "") << c.Name;
    std::vector<std::string> heads;
    std::vector<std::string> files;
    for (const Written& file : c.Files) {
      const std::string shown = Filled(file.Shown, run_values);
      heads.push_back(Base() + file.Served + " -> " + shown);
      const std::string path = shown[0] == '/' ? shown : work.File(shown);
      files.push_back(std::filesystem::relative(path, work.Path()).string());
      EXPECT_TRUE(SameBytes(served.at(file.Served), ReadFile(path))) << c.Name << ": " << shown;
    }
    EXPECT_EQ(BlockHeads(result.Stdout), heads) << c.Name;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FilesIn(work.Path()), files) << c.Name;
    EXPECT_EQ(Summary(result.Stdout), "Downloaded " + std::to_string(c.Files.size()) +
                                          ", resumed 0, already complete 0, failed 0\n")
        << c.Name;
    EXPECT_EQ(CountOf(result.Stdout, "\nChecksum verified: "), c.Verified) << c.Name;
  }
}

// A list that cannot be used, through the binary: the banner, the line that
// names the first bad line (counted over every line), exit status 1, no
// connection to the server the list names and no file.
TEST(ListRunRefusals, AMalformedListEndsTheRunBeforeAnythingIsSent) {
  LoopbackPort server(LoopbackPort::kListening);
  const std::string base = Loopback(server.Port());
  const std::string zero_byte = std::string("{base}/a.bin\n{base}/b") + '\0' + ".bin\n";
  const struct {
    std::string list;
    const char* line;
  } cases[] = {
      {"{base}/a.bin\n{base}/b.bin --bogus\n", "list line 2: unknown word --bogus"},
      {"# files\n\n{base}/a.bin\n\n{base}/b.bin -o\n", "list line 5: -o needs a file name"},
      {"{base}/a.bin\r\n{base}/b.bin --Bogus\r\n", "list line 2: unknown word --Bogus"},
      {"{base}/a.bin -o\n{base}/b.bin --bogus\n", "list line 1: -o needs a file name"},
      {"{base}/a.bin -o x.bin -O y.bin\n", "list line 1: -o given twice"},
      {"{base}/a.bin --checksum sha256:abc\n",
       "list line 1: --checksum wants 64 hexadecimal digits for sha256"},
      {"{base}/a.bin --checksum md5:00\n",
       "list line 1: --checksum wants sha256:HEX or sha512:HEX"},
      {"-o x.bin {base}/a.bin\n", "list line 1: -o before the URL"},
      {"{base}/a.bin\nhttp:///b.bin\n", "list line 2: the URL names no host"},
      {"http://127.0.0.1:0/a.bin\n", "list line 1: port outside 1 to 65535"},
      {"{base}/a.bin\nhttp://127.0.0.1:65536/a.bin\n", "list line 2: port outside 1 to 65535"},
      {"http://bad\x01host/a.bin\n", "list line 1: invalid host name"},
      {zero_byte, "list line 2: a zero byte"},
  };
  ListFiles lists;
  for (const auto& c : cases) {
    TempDir work;
    const std::string list = lists.Write(Filled(c.list, {{"{base}", base}}));
    const ProgramResult result = RunTuglineBinary({"--parallel", "4", "-i", list}, work.Path());
    EXPECT_EQ(result.Stdout, kBanner + "\nError: " + c.line + "\n") << c.line;
    EXPECT_EQ(result.ExitStatus, 1) << c.line;
    EXPECT_TRUE(NoConnectionArrived(server)) << c.line;
    EXPECT_TRUE(FilesIn(work.Path()).empty()) << c.line;
  }
  TempDir work;
  const ProgramResult missing =
      RunTuglineBinary({base + "/a.bin", "-i", "nothere.txt"}, work.Path());
  EXPECT_EQ(missing.Stdout, kBanner + "\nError: unable to read list nothere.txt\n");
  EXPECT_EQ(missing.ExitStatus, 1);
  EXPECT_TRUE(NoConnectionArrived(server));
}

// A folder of the outputs that cannot be made (a file stands in its place)
// ends the run before anything is sent, with exit status 3 as for a file
// that cannot be created.
TEST(ListRunRefusals, AFolderThatCannotBeMadeEndsTheRunBeforeAnythingIsSent) {
  LoopbackPort server(LoopbackPort::kListening);
  TempDir work;
  WriteFile(work.File("taken"), "x");
  const std::string base = Loopback(server.Port());
  const ProgramResult result =
      RunTuglineBinary({"--output-dir", "taken/d", base + "/a.bin", base + "/b.bin"}, work.Path());
  EXPECT_EQ(result.Stdout, kBanner + "\nError: unable to create folder taken\n");
  EXPECT_EQ(result.ExitStatus, 3);
  EXPECT_TRUE(NoConnectionArrived(server));
  EXPECT_EQ(FilesIn(work.Path()), std::vector<std::string>{"taken"});
}

// Two downloads for one file, or one for another's side file, are refused
// before anything is sent, by a line that names both URLs without their
// user information.
TEST(ListRunRefusals, TwoDownloadsForOneFileAreRefusedBeforeAnythingIsSent) {
  LoopbackPort server(LoopbackPort::kListening);
  const Values values = {
      {"{base}", Loopback(server.Port())},
      {"{user-base}", "http://user:s3cret@127.0.0.1:" + std::to_string(server.Port())}};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* list;  // "" for none
    const char* line;
  } cases[] = {
      {"two URL words",
       {"{base}/x/a.bin", "{base}/y/a.bin", "--parallel", "2"},
       "",
       "{base}/x/a.bin and {base}/y/a.bin would both write a.bin"},
      {"a URL word and a line",
       {"{base}/a.bin"},
       "{base}/other/a.bin\n",
       "{base}/a.bin and {base}/other/a.bin would both write a.bin"},
      {"one -o, the first with user information",
       {},
       "{user-base}/a.bin -o same.bin\n{base}/b.bin -o same.bin\n",
       "{base}/a.bin and {base}/b.bin would both write same.bin"},
      {"names alike once folded",
       {},
       "{base}/a.bin -o sub/../x.bin\n{base}/b.bin -o ./x.bin\n",
       "{base}/a.bin and {base}/b.bin would both write ./x.bin"},
      {"--output-dir before a derived name",
       {"--output-dir", "d"},
       "{base}/a.bin\n{base}/b.bin -o a.bin\n",
       "{base}/a.bin and {base}/b.bin would both write d/a.bin"},
      {"a side file of another's",
       {"--connections", "2"},
       "{base}/a.bin -o big.bin\n{base}/b.bin -o .big.bin.tugline-0\n",
       "{base}/b.bin would write .big.bin.tugline-0, a side file of big.bin, which "
       "{base}/a.bin writes"},
  };
  ListFiles lists;
  for (const auto& c : cases) {
    TempDir work;
    std::vector<std::string> arguments = Filled(c.arguments, values);
    if (c.list[0] != '\0') {
      arguments.push_back("-i");
      arguments.push_back(lists.Write(Filled(c.list, values)));
    }
    const ProgramResult result = RunTuglineBinary(arguments, work.Path());
    EXPECT_EQ(result.Stdout, kBanner + "\nError: " + Filled(c.line, values) + "\n") << c.name;
    EXPECT_EQ(result.ExitStatus, 1) << c.name;
    EXPECT_TRUE(NoConnectionArrived(server)) << c.name;
    EXPECT_TRUE(FilesIn(work.Path()).empty()) << c.name;
  }
}

// Failures among good downloads, all at once: a 404, a refused port and a
// file that cannot be created. The good files are whole, the summary names
// every failure in list order, whatever order they ended in, the exit
// status is that of the first in the list, and --json has a line for each.
TEST_F(ListRunTest, AFailedDownloadLeavesTheOthersWholeAndTheFirstFailureDecides) {
  const std::map<std::string, std::string> served = {{"a.bin", Serve("/a.bin", 5000)},
                                                     {"b.bin", Serve("/b.bin", 200000)},
                                                     {"c.bin", Serve("/c.bin", 70000)}};
  LoopbackPort refusing(LoopbackPort::kRefusing);
  const Values values = {{"{base}", Base()}, {"{refused}", Loopback(refusing.Port())}};
  const std::string gone = "{base}/gone.bin";
  const std::string refused = "{refused}/r.bin";
  // Its name is a folder's.
  const std::string unmade = "{base}/c.bin -o a-folder";
  const struct {
    std::vector<std::string> lines;
    int exit_status;
    std::vector<std::string> failures;
  } cases[] = {
      {{"{base}/a.bin", gone, "{base}/b.bin", refused, unmade, "{base}/c.bin"},
       1,
       {"{base}/gone.bin (gone.bin): HTTP Error: 404 Not Found",
        "{refused}/r.bin (r.bin): Error: connection refused",
        "{base}/c.bin (a-folder): Error: unable to create file a-folder"}},
      {{"{base}/a.bin", unmade, gone, "{base}/b.bin", refused, "{base}/c.bin"},
       3,
       {"{base}/c.bin (a-folder): Error: unable to create file a-folder",
        "{base}/gone.bin (gone.bin): HTTP Error: 404 Not Found",
        "{refused}/r.bin (r.bin): Error: connection refused"}},
  };
  for (const auto& c : cases) {
    TempDir work;
    mkdir(work.File("a-folder").c_str(), 0755);
    std::string list;
    for (const std::string& line : c.lines) list += Filled(line, values) + "\n";
    const ProgramResult result = RunTuglineBinary(
        {"--parallel", "6", "--json", "report.json", "-i", lists_.Write(list)}, work.Path());
    const std::string tag = "exit " + std::to_string(c.exit_status);

    EXPECT_EQ(result.ExitStatus, c.exit_status) << result.Stdout;
    std::string summary = "Downloaded 3, resumed 0, already complete 0, failed 3\n";
    for (const std::string& failure : c.failures) summary += "Failed: " + failure + "\n";
    EXPECT_EQ(Summary(result.Stdout), Filled(summary, values)) << tag;
    ExpectWhole(work.Path(), served, tag);
    EXPECT_EQ(FilesIn(work.Path()),
              (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "report.json"}))
        << tag;
    const std::string json = ReadFile(work.File("report.json"));
    EXPECT_EQ(CountOf(json, "\n"), 6u) << tag << json;
    EXPECT_EQ(CountOf(json, "\"result\":\"downloaded\""), 3u) << tag << json;
    EXPECT_EQ(CountOf(json, "\"result\":\"failed\""), 3u) << tag << json;
  }
}

// One download at a time through a relay that counts the connections: the
// error pages are read whole and the one connection serves the whole list;
// a download that gets a 404 makes no file, so even one whose folder is
// missing fails by the server's answer, not by its file. A file that is
// there already is left as it was.
TEST_F(ListRunTest, ErrorPagesKeepTheConnectionAndMakeNoFile) {
  const std::map<std::string, std::string> served = {{"a.bin", Serve("/a.bin", 5000)},
                                                     {"b.bin", Serve("/b.bin", 70000)}};
  FaultRelay relay(nginx_.Port(0), {});
  const Values values = {{"{base}", Loopback(relay.Port())}};
  const std::string list = Filled(
      "{base}/gone.bin\n{base}/a.bin\n{base}/gone.bin -o no-folder/gone.bin\n"
      "{base}/there.bin\n{base}/b.bin\n",
      values);
  TempDir work;
  WriteFile(work.File("there.bin"), "kept");
  const ProgramResult result = RunTuglineBinary({"-i", lists_.Write(list)}, work.Path());
  relay.Stop();

  EXPECT_EQ(result.ExitStatus, 1) << result.Stdout;
  const std::string summary = Filled(
      "Downloaded 2, resumed 0, already complete 0, failed 3\n"
      "Failed: {base}/gone.bin (gone.bin): HTTP Error: 404 Not Found\n"
      "Failed: {base}/gone.bin (no-folder/gone.bin): HTTP Error: 404 Not Found\n"
      "Failed: {base}/there.bin (there.bin): HTTP Error: 404 Not Found\n",
      values);
  EXPECT_EQ(Summary(result.Stdout), summary) << result.Stdout;
  ExpectWhole(work.Path(), served, "kept connection");
  EXPECT_EQ(FilesIn(work.Path()), (std::vector<std::string>{"a.bin", "b.bin", "there.bin"}));
  EXPECT_EQ(ReadFile(work.File("there.bin")), "kept");
  EXPECT_EQ(relay.Requests().size(), 1u) << "one connection for the whole list";
  // Each download on the kept connection names its own URL.
  for (const char* name : {"/gone.bin", "/a.bin", "/there.bin", "/b.bin"}) {
    EXPECT_EQ(CountOf(result.Stdout, "\nGetting " + Loopback(relay.Port()) + name + "\n"),
              std::string(name) == "/gone.bin" ? 2u : 1u)
        << name;
  }
}

// How many answers the servers had under way at once, at the most: each
// answer from the end of its request to just before its last byte, when
// the client's connection was open all through (range_server.h).
int MostAnsweredAtOnce(const std::vector<const RangeServer*>& servers) {
  std::vector<AnswerSpan> spans;
  for (const RangeServer* server : servers) {
    const std::vector<AnswerSpan> answers = server->Answers();
    spans.insert(spans.end(), answers.begin(), answers.end());
  }
  return MostAtOnce(spans);
}

// Slow downloads from one or two servers (each in four blocks of 64 KiB a
// quarter of a second apart), counted at the servers: --max-per-origin
// caps each server, --max-connections the run, --parallel the downloads;
// the cap is reached and never passed.
TEST(ListRunBudget, TheServersSeeNoMoreConnectionsAtOnceThanTheRunAllows) {
  constexpr size_t kSize = 256 << 10;
  constexpr int64_t kRate = 256 << 10;
  const std::string body = PatternBytes(kSize);
  const struct {
    std::vector<std::string> arguments;
    int servers;
    int downloads;
    int most;             // in all
    int most_per_server;  // or fewer
  } cases[] = {
      {{"--parallel", "8", "--max-per-origin", "3"}, 1, 12, 3, 3},
      {{"--parallel", "8", "--max-connections", "4"}, 2, 12, 4, 4},
      {{"--parallel", "8", "--max-connections", "5", "--max-per-origin", "2"}, 2, 10, 4, 2},
      {{"--parallel", "2"}, 2, 6, 2, 2},
  };
  ListFiles lists;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(c.servers) + " servers, most " + std::to_string(c.most);
    RangeServer first(body, 64, RangeServer::kQueue, kRate);
    RangeServer second(body, 64, RangeServer::kQueue, kRate);
    const RangeServer* servers[] = {&first, &second};
    std::string list;
    for (int i = 0; i < c.downloads; ++i) {
      list += Loopback(servers[i % c.servers]->Port()) + "/f" + std::to_string(i) + ".bin\n";
    }
    TempDir work;
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("-i");
    arguments.push_back(lists.Write(list));
    const ProgramResult result = RunTuglineBinary(arguments, work.Path());

    EXPECT_EQ(result.ExitStatus, 0) << tag << "\n" << result.Stdout;
    EXPECT_EQ(first.Answers().size() + second.Answers().size(), static_cast<size_t>(c.downloads))
        << tag;
    EXPECT_EQ(MostAnsweredAtOnce({&first, &second}), c.most) << tag;
    EXPECT_LE(MostAnsweredAtOnce({&first}), c.most_per_server) << tag;
    EXPECT_LE(MostAnsweredAtOnce({&second}), c.most_per_server) << tag;
    for (int i = 0; i < c.downloads; ++i) {
      const std::string name = "f" + std::to_string(i) + ".bin";
      EXPECT_TRUE(SameBytes(body, ReadFile(work.File(name)))) << tag << ": " << name;
    }
  }
}

// A download that its server cuts once, retried while three slow ones run
// beside it: it ends first (its block comes first), after a second
// connection that resumes it, and every file is whole.
TEST_F(ListRunTest, ADownloadRetriesWhileTheOthersRun) {
  std::map<std::string, std::string> served = {{"r.bin", Serve("/r.bin", 300000)}};
  for (const char* name : {"s1.bin", "s2.bin", "s3.bin"})
    served[name] = Serve(std::string("/slow/") + name, 512 << 10);
  FaultRelay relay(nginx_.Port(0), {{Fault::kCutWithFin, 100000}});
  const std::string retried = Loopback(relay.Port()) + "/r.bin";
  const std::string list = retried + "\n" + Base() + "/slow/s1.bin\n" + Base() + "/slow/s2.bin\n" +
                           Base() + "/slow/s3.bin\n";
  TempDir work;
  const ProgramResult result =
      RunTuglineBinary({"--parallel", "4", "--retry", "2", "-i", lists_.Write(list)}, work.Path());

  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_EQ(Summary(result.Stdout), "Downloaded 4, resumed 0, already complete 0, failed 0\n");
  ExpectWhole(work.Path(), served, "retry");
  const std::vector<std::string> heads = BlockHeads(result.Stdout);
  ASSERT_EQ(heads.size(), 4u) << result.Stdout;
  EXPECT_EQ(heads[0], retried + " -> r.bin") << "the retried download ended first";
  EXPECT_NE(result.Stdout.find("\nRetrying in 1 s (attempt "), std::string::npos) << result.Stdout;
  const std::vector<std::string> requests = relay.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].find("\r\nRange: "), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("\r\nRange: bytes="), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("\r\nIf-Range: "), std::string::npos) << requests[1];
}

// A list cut short by a signal while four slow downloads run; the first,
// small one has ended and the last has not started. What the signal left,
// then a run of the same list again.
// Whether the record of the file at path names a committed length above 0
// before kArrivalLimitMs pass.
bool WaitForCommitted(const std::string& path) {
  for (int waited = 0; waited < kArrivalLimitMs; waited += 50) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int64_t committed = fd >= 0 ? ReadFileOrigin(fd).Committed : -1;
    if (fd >= 0) close(fd);
    if (committed > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class StoppedListTest : public ListRunTest {
 protected:
  void SetUp() override {
    ListRunTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!UserAttributesWork(work_.Path()))
      SKIP_OR_FAIL_UNDER_CI(work_.Path() + " keeps no user attributes, which resumption needs");
    served_["small.bin"] = Serve("/small.bin", 5000);
    list_ = Base() + "/small.bin\n";
    for (const char* name : {"s1.bin", "s2.bin", "s3.bin", "s4.bin"}) {
      served_[name] = Serve(std::string("/slow/") + name, 4 << 20);
      list_ += Base() + "/slow/" + name + "\n";
    }
    served_["last.bin"] = Serve("/last.bin", 20000);
    list_ += Base() + "/last.bin\n";
  }

  // Starts the list with --parallel 4 and ends it by the signal once the
  // small download has ended and each slow one has bytes in its file.
  ProgramResult RunAndStop(int signal) {
    ChildProcess run(TuglineBinary(), {"--parallel", "4", "-i", lists_.Write(list_)}, work_.Path());
    EXPECT_TRUE(run.ReadStdoutUntil(Base() + "/small.bin -> small.bin\n", kArrivalLimitMs));
    for (const char* name : {"s1.bin", "s2.bin", "s3.bin", "s4.bin"}) {
      EXPECT_TRUE(WaitForFileSize(work_.File(name), 16 << 10, kArrivalLimitMs)) << name;
      // A kill loses what no sync has covered yet: the syncs of every 2 s
      // leave a committed beginning to resume from.
      if (signal == SIGKILL) {
        EXPECT_TRUE(WaitForCommitted(work_.File(name))) << name;
      }
    }
    EXPECT_EQ(kill(run.Pid(), signal), 0);
    return run.Wait(kStoppedRunLimitMs);
  }

  // Each slow file holds a beginning of its resource, the small one all.
  void ExpectPrefixes() {
    EXPECT_TRUE(SameBytes(served_["small.bin"], ReadFile(work_.File("small.bin"))));
    for (const char* name : {"s1.bin", "s2.bin", "s3.bin", "s4.bin"}) {
      const std::string held = ReadFile(work_.File(name));
      EXPECT_GT(held.size(), 0u) << name;
      EXPECT_LT(held.size(), served_[name].size()) << name;
      EXPECT_TRUE(SameBytes(served_[name].substr(0, held.size()), held)) << name;
    }
    EXPECT_FALSE(FileExists(work_.File("last.bin")));
  }

  // The run again, to its end: the slow files resume, the small one is
  // complete already, the last one downloads. summary: the counts line
  // expected.
  void ExpectRunAgainCompletes(const std::string& summary) {
    const ProgramResult again =
        RunTuglineBinary({"--parallel", "4", "-i", lists_.Write(list_)}, work_.Path());
    EXPECT_EQ(again.ExitStatus, 0) << again.Stdout;
    EXPECT_EQ(Summary(again.Stdout), summary);
    ExpectWhole(work_.Path(), served_, "run again");
    std::vector<std::string> names;
    for (const auto& entry : served_) names.push_back(entry.first);
    EXPECT_EQ(FilesIn(work_.Path()), names);
  }

  TempDir work_;
  std::map<std::string, std::string> served_;
  std::string list_;
};

TEST_F(StoppedListTest, SigintEndsTheRunPromptlyAndARunAgainResumes) {
  const ProgramResult stopped = RunAndStop(SIGINT);
  EXPECT_FALSE(stopped.TimedOut);
  EXPECT_EQ(stopped.ExitStatus, 1);
  std::string summary = "Downloaded 1, resumed 0, already complete 0, failed 4, not started 1\n";
  for (const char* name : {"s1.bin", "s2.bin", "s3.bin", "s4.bin"}) {
    summary +=
        "Failed: " + Base() + "/slow/" + name + " (" + name + "): Error: transfer interrupted\n";
  }
  EXPECT_EQ(Summary(stopped.Stdout), summary);
  ExpectPrefixes();
  ExpectRunAgainCompletes("Downloaded 1, resumed 4, already complete 1, failed 0\n");
}

TEST_F(StoppedListTest, AfterSigkillARunAgainCompletesEveryFile) {
  const ProgramResult killed = RunAndStop(SIGKILL);
  EXPECT_EQ(killed.Signal, SIGKILL);
  ExpectPrefixes();
  // The small file's last sync waited for others to end with it, and the
  // kill came first: it is fetched again, as every byte not on disk is.
  ExpectRunAgainCompletes("Downloaded 2, resumed 4, already complete 0, failed 0\n");
}

// Three files in one list from each of the common web servers, all at
// once; where the server answers ranges, the list run again over the
// complete files. (Python's http.server answers a Range with the whole
// file, which a run over complete files does not take.)
class ListServerTest : public testing::TestWithParam<StockServer> {
 protected:
  void SetUp() override {
    const StockServer& row = GetParam();
    binary_ = FindServerProgram(row.Program);
    if (binary_.empty())
      SKIP_OR_FAIL_UNDER_CI(std::string(row.Name) + " (" + row.Program + ") is not installed");
    site_.Root = server_.MakeFolder("files");
    const size_t sizes[] = {1, 100000, 300000};
    for (size_t i = 0; i < 3; ++i) {
      const std::string name = "file" + std::to_string(i) + ".bin";
      const std::string path = site_.Root + "/" + name;
      sources_[name] = PatternBytes(sizes[i], static_cast<uint32_t>(i));
      WriteFile(path, sources_[name]);
      chmod(path.c_str(), 0644);
      const timeval times[2] = {{kServedFileTime, 0}, {kServedFileTime, 0}};
      utimes(path.c_str(), times);
    }
    ASSERT_TRUE(server_.Start(1, [this, &row](const std::vector<int>& ports, std::string*) {
      return row.Command(binary_, server_.Dir(), site_, ports);
    })) << server_.Error();
  }

  std::string binary_;
  ServerProcess server_{GetParam().Name};
  Site site_;
  std::map<std::string, std::string> sources_;
};

TEST_P(ListServerTest, ThreeFilesInOneListAreWhole) {
  const StockServer& row = GetParam();
  std::string list;
  for (const auto& source : sources_) list += Loopback(server_.Port(0)) + "/" + source.first + "\n";
  ListFiles lists;
  TempDir work;
  const std::vector<std::string> arguments = {"--parallel", "3", "-i", lists.Write(list)};
  const ProgramResult fresh = RunTuglineBinary(arguments, work.Path());
  EXPECT_EQ(fresh.ExitStatus, 0) << row.Name << "\n" << fresh.Stdout;
  EXPECT_EQ(Summary(fresh.Stdout), "Downloaded 3, resumed 0, already complete 0, failed 0\n")
      << row.Name;
  for (const auto& source : sources_)
    EXPECT_TRUE(SameBytes(source.second, ReadFile(work.File(source.first))))
        << row.Name << ": " << source.first;
  if (!UserAttributesWork(work.Path())) return;

  // Over complete files: each is confirmed by the 206 of its last byte,
  // whether or not the server's 416 would have named the length (Python's
  // http.server, which ignores ranges, by its 200's date), and the files
  // are left as they are.
  const ProgramResult again = RunTuglineBinary(arguments, work.Path());
  EXPECT_EQ(again.ExitStatus, 0) << row.Name << "\n" << again.Stdout;
  EXPECT_EQ(Summary(again.Stdout), "Downloaded 0, resumed 0, already complete 3, failed 0\n")
      << row.Name;
  EXPECT_EQ(CountOf(again.Stdout, "\nThe file is already complete\n"), 3u) << row.Name;
  for (const auto& source : sources_)
    EXPECT_TRUE(SameBytes(source.second, ReadFile(work.File(source.first))))
        << row.Name << " again: " << source.first;
}

std::string RowName(const testing::TestParamInfo<StockServer>& info) { return info.param.Name; }

INSTANTIATE_TEST_SUITE_P(Servers, ListServerTest, testing::ValuesIn(kStockServers), RowName);

// Whether the terminal's text holds line whole: after a line end, or
// after the erase that takes the board away, up to its own line end.
bool HasWholeLine(const std::string& text, const std::string& line) {
  for (size_t at = text.find(line + "\n"); at != std::string::npos;
       at = text.find(line + "\n", at + 1)) {
    if (at > 0 && text[at - 1] == '\n') return true;
    if (at >= 3 && text.compare(at - 3, 3, "\x1b[J") == 0) return true;
  }
  return false;
}

// On a terminal: a board with a row for the download under way and a total
// line while one is held part-way, then a result line for each above it and
// the summary; a name with an escape sequence in it reaches the terminal in
// its visible form only.
TEST(ListRunTerminal, TheBoardShowsTheDownloadsAndTheirResultsStay) {
  const std::string held_body = PatternBytes(64 << 10);
  ScriptedServer quick(
      Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 5"}, "hello")));
  ScriptedServer held(Script()
                          .Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 65536"},
                                           held_body.substr(0, 16384)))
                          .WaitForRelease()
                          .Send(held_body.substr(16384)));
  ScriptedServer odd(Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 2"}, "ok")));
  const std::string quick_url = Loopback(quick.Port()) + "/quick.bin";
  const std::string held_url = Loopback(held.Port()) + "/held.bin";
  const std::string odd_name = "odd\x1b[2Jname.bin";
  const std::string odd_url = Loopback(odd.Port()) + "/" + odd_name;
  const std::string odd_shown = "odd\\x1b[2Jname.bin";

  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.Ok()) << "no pseudo terminal";
  winsize size = {};
  size.ws_row = 24;
  size.ws_col = 100;
  ioctl(terminal.TerminalFd(), TIOCSWINSZ, &size);
  TempDir work;
  ChildOptions options;
  options.StdoutFd = terminal.TerminalFd();
  ChildProcess run(TuglineBinary(), {"--parallel", "3", quick_url, held_url, odd_url}, work.Path(),
                   options);
  // The other two end while the server holds this one part-way.
  // Its row shows its share of the length its answer named, and the total
  // line the bytes of all three.
  ASSERT_TRUE(terminal.ReadUntil("\n2 of 3 done, 1 under way, 0 failed  ", kArrivalLimitMs))
      << terminal.Received();
  ASSERT_TRUE(terminal.ReadUntil("held.bin  16.0 KiB of 64.0 KiB   25%", kArrivalLimitMs))
      << terminal.Received();
  ASSERT_TRUE(
      terminal.ReadUntil("\n2 of 3 done, 1 under way, 0 failed  16.0 KiB  ", kArrivalLimitMs))
      << terminal.Received();
  held.Release();
  const ProgramResult result = run.Wait(kProgramTimeLimitMs);
  const std::string shown = terminal.TakeAllWritten();

  EXPECT_EQ(result.ExitStatus, 0) << shown;
  EXPECT_TRUE(HasWholeLine(shown, "Downloaded " + quick_url + " (quick.bin)")) << shown;
  EXPECT_TRUE(HasWholeLine(shown, "Downloaded " + held_url + " (held.bin)")) << shown;
  EXPECT_TRUE(HasWholeLine(
      shown, "Downloaded " + Loopback(odd.Port()) + "/" + odd_shown + " (" + odd_shown + ")"))
      << shown;
  EXPECT_NE(shown.find("3 of 3 done, 0 under way, 0 failed  64.0 KiB"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << "the escape reached the terminal";
  EXPECT_TRUE(EndsWith(shown, "\nDownloaded 3, resumed 0, already complete 0, failed 0\n"))
      << shown;
  EXPECT_EQ(ReadFile(work.File("quick.bin")), "hello");
  EXPECT_TRUE(SameBytes(held_body, ReadFile(work.File("held.bin"))));
  EXPECT_EQ(ReadFile(work.File(odd_name)), "ok");
}

// Each download of a list walks from its own URL, even where the one before
// it, one at a time and asking to keep its connection, was led to a link
// of the same server: the second gets a link of its own (sig=2), never the
// first one's. Its record and its JSON line name the URL typed, without its
// user information.
TEST(ListRunSignedLinks, EachDownloadWalksFromItsOwnUrl) {
  const std::string body = PatternBytes(200000, 9);
  SignedLinks links{SigningRules()};
  RangeServer server(body, 8, RangeServer::kRefuse, 0,
                     [&links](const std::string& head) { return links.Answer(head); });
  TempDir work;
  ListFiles lists;
  const std::string address = "127.0.0.1:" + std::to_string(server.Port());
  const std::string url = "http://user:secret@" + address + "/file";
  const std::string list = url + " -o a.bin\n" + url + " -o b.bin\n";

  const ProgramResult result =
      RunTuglineBinary({"-L", "--json", "report.json", "-i", lists.Write(list)}, work.Path());

  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;
  std::vector<std::string> log = links.Log();
  for (std::string& entry : log) {
    const size_t exp = entry.find("exp=");
    if (exp != std::string::npos) entry.erase(exp, entry.find('&', exp) + 1 - exp);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"/file 302", "/signed?sig=1 body", "/file 302",
                                           "/signed?sig=2 body"}))
      << result.Stdout;
  const std::string json = ReadFile(work.File("report.json"));
  EXPECT_EQ(CountOf(json, "\"url\":\"http://" + address + "/file\""), 2u) << json;
  for (const char* name : {"a.bin", "b.bin"}) {
    EXPECT_TRUE(SameBytes(body, ReadFile(work.File(name)))) << name;
    if (UserAttributesWork(work.Path())) {
      EXPECT_EQ(Attribute(work.File(name), "user.xdg.origin.url"), "http://" + address + "/file")
          << name;
    }
  }
}

}  // namespace
