// Whole runs of the tugline binary against a real server: a private nginx
// with a file server (Basic authentication under /private/) and, in front of
// it, a forward proxy that checks Proxy-Authorization and the target's Host
// line. Without nginx these tests are skipped, under CI they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/file_attributes.h"
#include "testing/nginx_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

// The password also stands in the htpasswd line that SetUp writes and in the searches of the
// console output; a change here has to be made there too, or the accepted cases end in 401.
constexpr char kUserInfo[] = "user:s3cr3t-pass";
// Searched for in the console output of the credential test, which expects not to find it. It must
// stay in step with kUserInfo: a stale value would never be found and the check would pass without
// testing anything.
constexpr char kUserInfoBase64[] = "dXNlcjpzM2NyM3QtcGFzcw==";
constexpr char kProxyUserInfo[] = "proxy:pr0xy-pass";
// ProxyBlock compares the Proxy-Authorization header with this text, so it has to match
// kProxyUserInfo; otherwise the proxy answers 407 even to the runs that should be accepted.
constexpr char kProxyUserInfoBase64[] = "cHJveHk6cHIweHktcGFzcw==";
// For the 64 MiB downloads: without -q such a run prints 64 * 1024 = 65536 progress lines on top
// of writing the body.
constexpr int kLargeRunTimeLimitMs = 120000;

// Under /versions/ a fresh download without a query comes slowly, so that a
// test can cut it part-way; /versions-by-date/ gives Last-Modified and no
// ETag.
// Redirects: a chain of three relative Locations (absolute_redirect off
// sends them as written) to /chain/file.bin, a loop of absolute ones, and
// one into /private/.
const char kTargetBlock[] = R"(
    root {dir}/www;
    location /private/ {
      auth_basic "tugline tests";
      auth_basic_user_file {dir}/htpasswd;
    }
    location /versions/ {
      set $fast "$http_range$args";
      if ($fast = "") { set $limit_rate 128k; }
    }
    location /versions-by-date/ {
      etag off;
      set $fast "$http_range$args";
      if ($fast = "") { set $limit_rate 128k; }
    }

    location = /chain/start { absolute_redirect off; return 301 /chain/one/two; }
    location = /chain/one/two { absolute_redirect off; return 302 three; }
    location = /chain/one/three { absolute_redirect off; return 307 ../file.bin; }
    location = /loop/a { return 302 /loop/b; }
    location = /loop/b { return 308 /loop/a; }
    location = /to-private { return 303 /private/report.bin; })";

// A forward proxy for absolute-URI requests: it passes on only requests that
// carry its credentials and name the target in their Host line.
std::string ProxyBlock() {
  // nginx tests the two conditions in the order written, so a request without the right
  // credentials gets 407 whatever its Host line says. The "always" is needed because add_header
  // otherwise leaves its header off error answers such as 407. A Host line naming the proxy
  // instead of the target ends in 421.
  return std::string(R"(
    root {dir}/proxy-root;
    add_header Proxy-Authenticate 'Basic realm="tugline proxy"' always;
    if ($http_proxy_authorization != "Basic )") +
         kProxyUserInfoBase64 + R"(") { return 407; }
    if ($http_host != "127.0.0.1:{port0}") { return 421; }
    location / { proxy_pass http://127.0.0.1:{port0}; })";
}

// The error page nginx (with server_tokens off) sends for a status, as the
// program writes it: line by line, carriage returns removed.
std::string NginxErrorPage(const std::string& status) {
  // The status is the text of the page, which need not equal that of the status line: for 401
  // nginx writes "Unauthorized" in the line but "Authorization Required" in the page.
  return "<html>\n<head><title>" + status + "</title></head>\n<body>\n<center><h1>" + status +
         "</h1></center>\n<hr><center>nginx</center>\n</body>\n</html>\n";
}

// The texts of the progress lines, each without its "\t\t\r".
std::vector<std::string> ProgressLines(const std::string& console) {
  // Progress lines end in a carriage return and so overwrite each other on a terminal; in captured
  // output they stand one after another, and are cut apart here at their terminators.
  std::vector<std::string> lines;
  size_t at = console.find("Progress: ");
  while (at != std::string::npos) {
    size_t end = console.find("\t\t\r", at);
    // With no terminator left, the rest of the output is taken as the last line. It is kept rather
    // than dropped, so that a line broken off shows up in the comparison.
    lines.push_back(console.substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
    at = console.find("Progress: ", end);
  }
  return lines;
}

// Byte counts at which a progress line is due: each multiple of 1024 (not
// with -q) and the announced size.
std::vector<int64_t> ExpectedProgressCounts(int64_t size, bool quiet) {
  // Size 1025 gives {1024, 1025}, size 2048 gives {1024, 2048}, and size 1023 gives {1023}. With
  // quiet set, 2048 gives {2048}. Size 0 gives an empty list in both modes.
  std::vector<int64_t> counts;
  if (!quiet)
    for (int64_t count = 1024; count <= size; count += 1024) counts.push_back(count);
  // The comparison with the last count keeps a size that is a multiple of 1024 from being listed
  // twice.
  if (size > 0 && (counts.empty() || counts.back() != size)) counts.push_back(size);
  return counts;
}

// "Progress: N/TOTAL bytes P.PP%", then " R cps" once a second has passed.
testing::AssertionResult IsProgressLine(const std::string& line, int64_t count, int64_t total) {
  // The total must not be zero, as it is the divisor. ExpectProgress keeps to that, because a size
  // of 0 yields no counts to check. For 1024 of 1025 bytes the text is "Progress: 1024/1025 bytes
  // 99.90%".
  char head[128];
  std::snprintf(head, sizeof head, "Progress: %lld/%lld bytes %.2f%%",
                static_cast<long long>(count), static_cast<long long>(total),
                static_cast<double>(count) / static_cast<double>(total) * 100.0);
  std::string expected = head;
  if (line == expected) return testing::AssertionSuccess();
  // What follows the expected text is the candidate for the rate. A line that does not begin with
  // that text leaves it empty, which fails the length test below.
  std::string rate = line.compare(0, expected.size(), expected) == 0 ? line.substr(expected.size())
                                                                     : std::string();
  // In " 12 cps" the first character after the digits is at index 3, which is 7 - 4, the start of
  // " cps". The length must exceed 5 because "  cps", with no digit at all, would meet the other
  // conditions.
  bool rate_ok = rate.size() > 5 && rate[0] == ' ' && EndsWith(rate, " cps") &&
                 rate.find_first_not_of("0123456789", 1) == rate.size() - 4;
  if (rate_ok) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "\"" << line << "\" is not \"" << expected << "\" with an optional \" R cps\"";
}

// The size is that of the body this run receives, so a resumed download passes the remaining bytes
// and not the length of the whole file. Failures here do not stop the calling test, which goes on
// with its next check.
void ExpectProgress(const std::string& console, int64_t size, bool quiet, const std::string& tag) {
  std::vector<std::string> lines = ProgressLines(console);
  std::vector<int64_t> counts = ExpectedProgressCounts(size, quiet);
  // The loop below indexes both lists with the same i, so equal lengths are a precondition and not
  // just an expectation.
  ASSERT_EQ(lines.size(), counts.size()) << tag;
  for (size_t i = 0; i < lines.size(); ++i) {
    testing::AssertionResult matches = IsProgressLine(lines[i], counts[i], size);
    if (!matches) {
      ADD_FAILURE() << tag << ": progress line " << i << ": " << matches.message();
      // Stopping at the first mismatch keeps one wrong count from filling the log with thousands
      // of failures on the large downloads.
      return;
    }
  }
  // An empty body has no progress line, and so no terminator to look for.
  if (lines.empty()) return;
  // After the last progress line a line feed must follow at once, so that whatever the program
  // prints next starts on a line of its own and does not overwrite the count.
  size_t last = console.rfind("\t\t\r");
  EXPECT_EQ(console.compare(last, 4, "\t\t\r\n"), 0) << tag << ": the body's end is no line end";
}

// Returns the whole line including start but without its line feed, or an empty string if there is
// none. The search includes the preceding line feed, so text in the middle of a line does not
// match, and neither does the very first line of the output.
std::string LineStartingWith(const std::string& console, const std::string& start) {
  size_t at = console.find("\n" + start);
  if (at == std::string::npos) return "";
  size_t end = console.find('\n', at + 1);
  return console.substr(at + 1, end == std::string::npos ? end : end - at - 1);
}

// Fixture with one nginx that plays both target and proxy, and a separate working folder in which
// the program runs and leaves its files. GoogleTest builds a new fixture for each test, so nothing
// carries over between tests, but cases looped over inside one test share both folders and have to
// clean up or use different names.
class NginxTransferTest : public testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    www_ = nginx_.MakeFolder("www");
    nginx_.MakeFolder("www/private");
    nginx_.MakeFolder("www/versions");
    nginx_.MakeFolder("www/versions-by-date");
    nginx_.MakeFolder("www/chain");
    nginx_.MakeFolder("proxy-root");
    std::string htpasswd = nginx_.Dir() + "/htpasswd";
    // The {PLAIN} prefix tells nginx that the password is stored unhashed, so no hashing tool is
    // needed to write the file.
    WriteFile(htpasswd, "user:{PLAIN}s3cr3t-pass\n");
    // nginx workers may run as a different user than the test, for example when it is started by
    // root, so the file must be readable by others. The served files get the same mode for the
    // same reason.
    chmod(htpasswd.c_str(), 0644);
    // The order of the blocks matters: TargetAuthority asks for port 0 and ProxyAuthority for port
    // 1, and the proxy's own block refers to the target as {port0}.
    ASSERT_TRUE(nginx_.Start({kTargetBlock, ProxyBlock()})) << nginx_.Error();
  }

  // Puts a generated file of size bytes under path on the server (once) and
  // returns its bytes.
  std::string Serve(const std::string& path, size_t size) {
    std::string file = www_ + path;
    // For a path that exists already the size is not looked at: the bytes on disk are returned,
    // whatever their length. To change a file's content, use Publish of NginxResumeTest.
    if (FileExists(file)) return ReadFile(file);
    std::string bytes = PatternBytes(size);
    WriteFile(file, bytes);
    chmod(file.c_str(), 0644);
    return bytes;
  }

  std::string TargetAuthority() const { return "127.0.0.1:" + std::to_string(nginx_.Port(0)); }
  std::string ProxyAuthority() const { return "127.0.0.1:" + std::to_string(nginx_.Port(1)); }
  // The user info goes in front of the host as it is, so a caller has to supply the trailing "@"
  // itself, as in "user:pass@".
  std::string Url(const std::string& path, const std::string& user_info = "") const {
    return "http://" + user_info + TargetAuthority() + path;
  }
  std::string Output(const std::string& name) const { return work_.File(name); }

  // The program runs inside work_, so a name it derives from the URL ends up where Output points.
  ProgramResult Run(const std::vector<std::string>& arguments,
                    int time_limit_ms = kProgramTimeLimitMs) {
    return RunTuglineBinary(arguments, work_.Path(), time_limit_ms);
  }

  NginxServer nginx_;
  std::string www_;
  TempDir work_;
};

TEST_F(NginxTransferTest, FreshDownloadsEqualTheSourceWithTheirProgressLines) {
  struct Case {
    size_t size;
    bool quiet;
  };
  // The sizes sit around the 1024-byte step of the progress lines: none for 0, one for 1, 1023 and
  // 1024, two for 1025. The largest size runs with and without -q, which gives 1 line against
  // 65536.
  const Case cases[] = {{0, false},    {1, false},       {1023, false},     {1024, false},
                        {1025, false}, {1 << 20, false}, {64 << 20, false}, {64 << 20, true}};
  for (const Case& c : cases) {
    std::string name = "size-" + std::to_string(c.size) + ".bin";
    std::string tag = name + (c.quiet ? " -q" : "");
    std::string source = Serve("/" + name, c.size);
    std::vector<std::string> arguments = {Url("/" + name)};
    if (c.quiet) arguments.push_back("-q");

    ProgramResult result = Run(arguments, kLargeRunTimeLimitMs);

    // Only the start of the output is shown on failure, since a large run prints tens of thousands
    // of progress lines.
    EXPECT_EQ(result.ExitStatus, 0) << tag << "\n" << result.Stdout.substr(0, 4096);
    EXPECT_NE(result.Stdout.find(">HTTP/1.1 200 OK\n"), std::string::npos) << tag;
    ExpectProgress(result.Stdout, static_cast<int64_t>(c.size), c.quiet, tag);
    // A fresh download that wrote no byte leaves no file behind, even when the
    // resource is empty.
    if (c.size == 0) {
      EXPECT_FALSE(FileExists(Output(name))) << tag;
    } else {
      EXPECT_TRUE(SameBytes(source, ReadFile(Output(name)))) << tag;
    }
    // The two 64 MiB cases use the same name. If the first result stayed, the second run would
    // find a complete file and ask to resume it instead of downloading it afresh.
    std::remove(Output(name).c_str());
  }
}

TEST_F(NginxTransferTest, ResumesFromCutPointsAllOverTheFile) {
  constexpr size_t kSize = 200000;
  // Besides the smallest and largest possible cuts, these lie on and next to the 1024-byte step
  // and 64 KiB, counted from the start, and around 1024 bytes from the end. With kSize - 1025
  // there are 1025 bytes left and two progress lines are due, with kSize - 1024 only one.
  const size_t cuts[] = {
      1,      2,      100,          1023,         1024,         1025,      2048,     4095,
      8192,   16385,  32768,        50000,        65535,        65536,     65537,    99999,
      131072, 150001, kSize - 1025, kSize - 1024, kSize - 1023, kSize - 2, kSize - 1};
  std::string source = Serve("/resume.bin", kSize);
  for (size_t cut : cuts) {
    std::string tag = "resumed from " + std::to_string(cut);
    // The previous round left the file complete, so it is written anew with just the first cut
    // bytes.
    WriteFile(Output("resume.bin"), source.substr(0, cut));
    ASSERT_TRUE(CommitAllItHolds(Output("resume.bin"))) << tag;

    ProgramResult result = Run({Url("/resume.bin")});

    EXPECT_EQ(result.ExitStatus, 0) << tag << "\n" << result.Stdout;
    const std::string& console = result.Stdout;
    EXPECT_NE(console.find("\nRange: bytes=" + std::to_string(cut) + "-\n"), std::string::npos)
        << tag;
    EXPECT_NE(console.find(">HTTP/1.1 206 Partial Content\n"), std::string::npos) << tag;
    EXPECT_NE(console.find(">Content-Range: bytes " + std::to_string(cut) + "-" +
                           std::to_string(kSize - 1) + "/" + std::to_string(kSize) + "\n"),
              std::string::npos)
        << tag;
    // Progress counts what this run receives: resumed from 1024, the total in the lines is 200000
    // - 1024 = 198976, and the last one still reads 100.00%.
    ExpectProgress(console, static_cast<int64_t>(kSize - cut), false, tag);
    EXPECT_TRUE(SameBytes(source, ReadFile(Output("resume.bin")))) << tag;
  }
}

TEST_F(NginxTransferTest, CompleteFileIsReportedAndLeftUntouched) {
  std::string source = Serve("/complete.bin", 5000);
  WriteFile(Output("complete.bin"), source);

  // The local file has all 5000 bytes but no record of its version. The request for bytes from
  // 5000 on cannot be satisfied, and a 416 alone does not tell the program that the file is
  // complete, hence status 1. With a record the same situation ends with status 0, as
  // ARecordedFileOfItsWholeLengthIsAlreadyComplete shows.
  ProgramResult result = Run({Url("/complete.bin")});

  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_NE(result.Stdout.find("\nRange: bytes=5000-\n"), std::string::npos) << result.Stdout;
  EXPECT_TRUE(EndsWith(result.Stdout, "HTTP Error: 416 Requested Range Not Satisfiable\n" +
                                          NginxErrorPage("416 Requested Range Not Satisfiable") +
                                          "Could not resume transfer\n"))
      << result.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(Output("complete.bin"))));
}

TEST_F(NginxTransferTest, HeadRequestEchoesTheHeadersAndLeavesNoFile) {
  Serve("/head.bin", 5000);

  ProgramResult result = Run({"-h", Url("/head.bin")});

  // The announced 5000 bytes are never written, hence exit status 1.
  EXPECT_EQ(result.ExitStatus, 1);
  const std::string& console = result.Stdout;
  EXPECT_NE(console.find("\nHEAD /head.bin HTTP/1.1\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\n>HTTP/1.1 200 OK\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\n>Content-Length: 5000\n"), std::string::npos) << console;
  EXPECT_NE(console.find("\n>Accept-Ranges: bytes\n"), std::string::npos) << console;
  // An answer to HEAD has no body, so the announced length must not lead to progress lines.
  EXPECT_EQ(console.find("Progress:"), std::string::npos) << console;
  EXPECT_FALSE(FileExists(Output("head.bin")));
}

TEST_F(NginxTransferTest, HeadRequestLeavesAnExistingFileAsItWas) {
  std::string source = Serve("/head.bin", 5000);
  WriteFile(Output("head.bin"), source.substr(0, 10));

  ProgramResult result = Run({"-h", Url("/head.bin")});

  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_NE(result.Stdout.find("\nHEAD /head.bin HTTP/1.1\n"), std::string::npos);
  // The 206 shows that the ten bytes already there led to a Range header on the HEAD request too.
  // The file must still keep exactly those ten bytes.
  EXPECT_NE(result.Stdout.find("\n>HTTP/1.1 206 Partial Content\n"), std::string::npos)
      << result.Stdout;
  EXPECT_EQ(ReadFile(Output("head.bin")), source.substr(0, 10));
}

TEST_F(NginxTransferTest, MissingFileShowsNginxErrorPage) {
  ProgramResult result = Run({Url("/missing.bin")});

  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_TRUE(
      EndsWith(result.Stdout, "HTTP Error: 404 Not Found\n" + NginxErrorPage("404 Not Found")))
      << result.Stdout;
  EXPECT_FALSE(FileExists(Output("missing.bin")));
}

TEST_F(NginxTransferTest, BasicCredentialsFromTheUrl) {
  struct Case {
    std::string user_info;
    bool accepted;
  };
  // One accepted login, then a wrong password, an unknown user and no credentials at all; the last
  // three must end the same way.
  const Case cases[] = {{std::string(kUserInfo) + "@", true},
                        {"user:wrong-pass@", false},
                        {"someone:s3cr3t-pass@", false},
                        {"", false}};
  std::string source = Serve("/private/report.bin", 3000);
  for (const Case& c : cases) {
    ProgramResult result = Run({Url("/private/report.bin", c.user_info)});

    const std::string& console = result.Stdout;
    // Checked for accepted and refused runs alike: the echoed request may show that credentials
    // were sent, but neither the password nor its encoded form.
    EXPECT_EQ(console.find("s3cr3t-pass"), std::string::npos) << c.user_info << ": " << console;
    EXPECT_EQ(console.find(kUserInfoBase64), std::string::npos) << c.user_info << ": " << console;
    if (c.accepted) {
      EXPECT_EQ(result.ExitStatus, 0) << c.user_info << ": " << console;
      EXPECT_NE(console.find("\nAuthorization: Basic "), std::string::npos) << c.user_info;
      EXPECT_TRUE(SameBytes(source, ReadFile(Output("report.bin")))) << c.user_info;
      // The refused cases that follow assert that no output file exists, so the accepted one must
      // not leave its own behind.
      std::remove(Output("report.bin").c_str());
    } else {
      // The URL's credentials alone get no line of their own.
      const std::string refused;
      EXPECT_EQ(result.ExitStatus, 1) << c.user_info;
      EXPECT_TRUE(EndsWith(console, "HTTP Error: 401 Unauthorized\n" +
                                        NginxErrorPage("401 Authorization Required") + refused))
          << c.user_info << ": " << console;
      EXPECT_FALSE(FileExists(Output("report.bin"))) << c.user_info;
    }
  }
}

TEST_F(NginxTransferTest, ThroughAForwardProxy) {
  struct Case {
    std::string proxy_user_info;
    size_t already_there;
    bool accepted;
  };
  // The second case starts with 1000 bytes on disk, so resuming is covered through the proxy as
  // well; the others rely on the file being absent.
  const Case cases[] = {{std::string(kProxyUserInfo) + "@", 0, true},
                        {std::string(kProxyUserInfo) + "@", 1000, true},
                        {"proxy:wrong-pass@", 0, false},
                        {"", 0, false}};
  // Only the target serves this file; the proxy's own folder is empty.
  std::string source = Serve("/target-only.bin", 4000);
  for (const Case& c : cases) {
    std::string tag = c.proxy_user_info + " with " + std::to_string(c.already_there) + " bytes";
    if (c.already_there > 0)
      WriteFile(Output("target-only.bin"), source.substr(0, c.already_there));

    ProgramResult result =
        Run({Url("/target-only.bin"), "-p", "http://" + c.proxy_user_info + ProxyAuthority()});

    const std::string& console = result.Stdout;
    // The "Getting" line names the proxy, which the run connects to.
    EXPECT_TRUE(EndsWith(LineStartingWith(console, "Getting http://"), ProxyAuthority()))
        << tag << ": " << console;
    // A request to a proxy carries the absolute URL in its first line, while the Host line names
    // the target and not the proxy. The proxy block refuses a request whose Host line differs.
    EXPECT_NE(console.find("\nGET http://" + TargetAuthority() + "/target-only.bin HTTP/1.1\n"),
              std::string::npos)
        << tag << ": " << console;
    EXPECT_NE(console.find("\nHost: " + TargetAuthority() + "\n"), std::string::npos) << tag;
    EXPECT_EQ(console.find("pr0xy-pass"), std::string::npos) << tag << ": " << console;
    EXPECT_EQ(console.find(kProxyUserInfoBase64), std::string::npos) << tag << ": " << console;
    if (c.accepted) {
      EXPECT_EQ(result.ExitStatus, 0) << tag << ": " << console;
      EXPECT_NE(console.find("\nProxy-Authorization: Basic "), std::string::npos) << tag;
      EXPECT_TRUE(SameBytes(source, ReadFile(Output("target-only.bin")))) << tag;
      std::remove(Output("target-only.bin").c_str());
    } else {
      EXPECT_EQ(result.ExitStatus, 1) << tag;
      // For this status nginx is expected to send neither a reason phrase nor a page, so the line
      // ends right after the space and nothing follows it.
      EXPECT_TRUE(EndsWith(console, "HTTP Error: 407 \n")) << tag << ": " << console;
      EXPECT_FALSE(FileExists(Output("target-only.bin"))) << tag;
    }
  }
}

// ---- resumption of the recorded version only -------------------------

constexpr size_t kReleaseSize = 1 << 20;
// Enough of the body to be sure the run is inside it, far from its end.
constexpr int64_t kCutAfter = 32 << 10;
// How long a cut waits for those bytes to arrive.
constexpr int kCutLimitMs = 10000;
// A fixed time, set on the published file, so that a replacement one hour later is certain to get
// other validators, however fast the test runs.
constexpr time_t kFirstRelease = 1767261600;  // 2026-01-01 10:00 UTC

// Adds what resuming by recorded version needs: files published with a chosen modification time,
// downloads cut part-way, and a working folder whose file system keeps user attributes, where the
// program stores the record.
class NginxResumeTest : public NginxTransferTest {
 protected:
  void SetUp() override {
    NginxTransferTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!UserAttributesWork(work_.Path())) {
      if (UnderCi()) FAIL() << work_.Path() << " keeps no user attributes (CI)";
      GTEST_SKIP() << "the file system of " << work_.Path()
                   << " keeps no user attributes: resuming by the recorded version is not tested";
    }
  }

  // Puts bytes under path on the server, modified at mtime: nginx's ETag and
  // Last-Modified both come from it.
  void Publish(const std::string& path, const std::string& bytes, time_t mtime) {
    std::string file = www_ + path;
    WriteFile(file, bytes);
    chmod(file.c_str(), 0644);
    // The first entry is the access time, the second the modification time. This step has to come
    // after the writing, which would set the modification time to now.
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }

  // A download of url stopped by SIGINT part-way through the body.
  ProgramResult CutDownload(const std::string& url, const std::string& output) {
    // The URL must have no query: under the two version folders a request with neither Range nor
    // query is held to 128 KiB per second, so 1 MiB takes about 8 seconds and the signal arrives
    // well before the end.
    ChildProcess run(TuglineBinary(), {"-q", url}, work_.Path());
    // An expectation rather than an assertion, because the function returns a value; it also lets
    // the child be signalled and waited for when the bytes do not arrive.
    EXPECT_TRUE(WaitForFileSize(output, kCutAfter, kCutLimitMs)) << url;
    EXPECT_EQ(kill(run.Pid(), SIGINT), 0);
    return run.Wait(kProgramTimeLimitMs);
  }
};

TEST_F(NginxResumeTest, ResumesTheSameVersionAndRefusesANewOne) {
  struct Case {
    const char* name;
    const char* folder;
    const char* validator_header;  // what nginx names the version by there
    bool replaced;                 // a new version is published after the cut
  };
  const Case cases[] = {
      {"ETag, unchanged", "/versions/", ">ETag: ", false},
      {"ETag, replaced", "/versions/", ">ETag: ", true},
      {"Last-Modified, unchanged", "/versions-by-date/", ">Last-Modified: ", false},
      {"Last-Modified, replaced", "/versions-by-date/", ">Last-Modified: ", true},
  };
  int number = 0;
  for (const Case& c : cases) {
    // A name for each case keeps its partial file, its record and its published version apart from
    // those of the others.
    const std::string name = "release-" + std::to_string(++number) + ".bin";
    const std::string output = Output(name);
    const std::string url = Url(c.folder + name);
    const std::string first = PatternBytes(kReleaseSize);
    Publish(c.folder + name, first, kFirstRelease);

    ProgramResult cut = CutDownload(url, output);

    EXPECT_EQ(cut.ExitStatus, 1) << c.name;
    EXPECT_TRUE(EndsWith(cut.Stdout, "\nError: transfer interrupted\n")) << c.name << cut.Stdout;
    const std::string partial = ReadFile(output);
    // Both bounds matter: with nothing on disk the next run would not be a resume, and with
    // everything there it would have no bytes left to ask for.
    ASSERT_GT(partial.size(), 0u) << c.name;
    ASSERT_LT(partial.size(), first.size()) << c.name;
    EXPECT_TRUE(SameBytes(first.substr(0, partial.size()), partial)) << c.name;
    const std::string validator =
        LineStartingWith(cut.Stdout, c.validator_header).substr(std::strlen(c.validator_header));
    ASSERT_FALSE(validator.empty()) << c.name << ": " << cut.Stdout;
    // Index 0 of the header text is ">", so index 1 tells "ETag" from "Last-Modified" and selects
    // the attribute. The stored value must equal the header's value as received, including an
    // ETag's quotation marks.
    EXPECT_EQ(Attribute(output, c.validator_header[1] == 'E' ? "user.tugline.etag"
                                                             : "user.tugline.last_modified"),
              validator)
        << c.name;

    std::string second = PatternBytes(kReleaseSize);
    // Reversing keeps the length, so the replacement cannot be told from the first version by its
    // size.
    std::reverse(second.begin(), second.end());
    if (c.replaced) Publish(c.folder + name, second, kFirstRelease + 3600);

    ProgramResult resumed = Run({"-q", url});

    const std::string& console = resumed.Stdout;
    // The recorded validator goes back in If-Range, directly after Range. The server then sends
    // the remaining bytes if it still has that version, and otherwise the whole new file with
    // status 200.
    EXPECT_NE(console.find("\nRange: bytes=" + std::to_string(partial.size()) +
                           "-\nIf-Range: " + validator + "\nAccept: "),
              std::string::npos)
        << c.name << ": " << console;
    if (!c.replaced) {
      EXPECT_EQ(resumed.ExitStatus, 0) << c.name << ": " << console;
      EXPECT_NE(console.find("\n>HTTP/1.1 206 Partial Content\n"), std::string::npos) << c.name;
      EXPECT_TRUE(SameBytes(first, ReadFile(output))) << c.name;
      // The record stays with the complete file: where it came from.
      EXPECT_EQ(Attribute(output, "user.xdg.origin.url"), url) << c.name;
      EXPECT_EQ(Attribute(output, "user.tugline.length"), std::to_string(kReleaseSize)) << c.name;
      continue;
    }
    EXPECT_EQ(resumed.ExitStatus, 1) << c.name;
    EXPECT_NE(console.find("\n>HTTP/1.1 200 OK\n"), std::string::npos) << c.name;
    EXPECT_TRUE(EndsWith(console,
                         "\nCould not resume transfer\nThe file on the server has "
                         "changed; use --update to download the new version, or remove " +
                             name + "\n"))
        << c.name << ": " << console;
    // The 200 answer carries the new version from its first byte. Nothing of it may reach the
    // file, as appending it would mix two versions.
    EXPECT_TRUE(SameBytes(partial, ReadFile(output))) << c.name;

    // Doing as told gets the new version whole.
    std::remove(output.c_str());
    // The query makes $fast non-empty and so lifts the rate limit, which would stretch this
    // download to about 8 seconds. With -o the result lands under the name checked below.
    ProgramResult again = Run({"-q", url + "?whole", "-o", name});
    EXPECT_EQ(again.ExitStatus, 0) << c.name << ": " << again.Stdout;
    EXPECT_TRUE(SameBytes(second, ReadFile(output))) << c.name;
  }
}

// nginx answers the resume of a whole file with 416 and "bytes */SIZE": with
// the record of that size the file is known complete.
TEST_F(NginxResumeTest, ARecordedFileOfItsWholeLengthIsAlreadyComplete) {
  // Small, as the folder's rate limit (there for the cut downloads) would
  // make a release slow.
  const std::string source = PatternBytes(5000);
  Publish("/versions/whole.bin", source, kFirstRelease);
  ProgramResult fresh = Run({"-q", Url("/versions/whole.bin")});
  ASSERT_EQ(fresh.ExitStatus, 0) << fresh.Stdout;
  const std::string etag = Attribute(Output("whole.bin"), "user.tugline.etag");
  ASSERT_FALSE(etag.empty());

  // The same command a second time: this time the file and its record are there.
  ProgramResult again = Run({"-q", Url("/versions/whole.bin")});

  const std::string& console = again.Stdout;
  EXPECT_EQ(again.ExitStatus, 0) << console;
  EXPECT_NE(console.find("\nRange: bytes=5000-\nIf-Range: " + etag + "\n"), std::string::npos)
      << console;
  EXPECT_NE(console.find("\n>HTTP/1.1 416 "), std::string::npos) << console;
  // The bare 416 of CompleteFileIsReportedAndLeftUntouched ends with status 1; here the recorded
  // length of 5000 turns it into success, and the record itself must survive.
  EXPECT_TRUE(EndsWith(console, "\n\nThe file is already complete\n")) << console;
  EXPECT_TRUE(SameBytes(source, ReadFile(Output("whole.bin"))));
  EXPECT_EQ(Attribute(Output("whole.bin"), "user.tugline.etag"), etag);
}

// Bytes that another program left: the request is today's, byte for byte,
// and from then on the file carries the record of its version.
TEST_F(NginxResumeTest, AFileWithoutRecordGetsTheRequestOfAnyResume) {
  const std::string source = PatternBytes(kReleaseSize);
  Publish("/versions/plain.bin", source, kFirstRelease);
  WriteFile(Output("plain.bin"), source.substr(0, 5000));

  ProgramResult result = Run({"-q", Url("/versions/plain.bin")});

  // The complete request is compared, so an added or reordered header fails the test. Without a
  // record there is no If-Range line between Range and Accept.
  const std::string request =
      "GET /versions/plain.bin HTTP/1.1\nConnection: close\nHost: " + TargetAuthority() +
      "\nRange: bytes=5000-\nAccept: image/png, image/gif, "
      "image/x-xbitmap, image/jpeg, image/pjpeg, */*\n"
      "User-agent: Tugline/0.20 (Win32)\n\n";
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_NE(result.Stdout.find("Sending request:\n\n" + request + "\n>HTTP/1.1 206 "),
            std::string::npos)
      << result.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(Output("plain.bin"))));
  // The 7 is the length of ">ETag: ", which leaves the value as nginx sent it.
  std::string etag = LineStartingWith(result.Stdout, ">ETag: ").substr(7);
  EXPECT_FALSE(etag.empty());
  EXPECT_EQ(Attribute(Output("plain.bin"), "user.tugline.etag"), etag);
}

// Three hops, each shown, to the file, which lands under the name of the URL
// typed: fresh, resumed (the Range on every hop) and through the proxy.
TEST_F(NginxTransferTest, FollowsAChainOfRedirectsToTheFile) {
  struct ChainCase {
    const char* name;
    size_t already_there;
    bool through_proxy;
  };
  const ChainCase cases[] = {{"fresh", 0, false}, {"resumed", 1000, false}, {"proxy", 0, true}};
  const std::string source = Serve("/chain/file.bin", 5000);
  // How the relative Locations resolve: "three" seen from /chain/one/two is /chain/one/three, and
  // "../file.bin" from there is /chain/file.bin.
  const std::string hops[] = {"/chain/start", "/chain/one/two", "/chain/one/three",
                              "/chain/file.bin"};
  const std::string statuses[] = {"301 Moved Permanently", "302 Moved Temporarily",
                                  "307 Temporary Redirect"};
  for (const ChainCase& c : cases) {
    if (c.already_there > 0) WriteFile(Output("start"), source.substr(0, c.already_there));
    std::vector<std::string> arguments = {"-L", Url(hops[0])};
    if (c.through_proxy) {
      arguments.insert(arguments.end(),
                       {"-p", "http://" + std::string(kProxyUserInfo) + "@" + ProxyAuthority()});
    }

    ProgramResult result = Run(arguments);

    const std::string& console = result.Stdout;
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << console;
    EXPECT_EQ(CountOf(console, "\nGetting http://"), 4u) << c.name;
    size_t at = 0;
    for (size_t i = 0; i < 4; ++i) {
      std::string request_line =
          "\nGET " + (c.through_proxy ? Url(hops[i]) : hops[i]) + " HTTP/1.1\n";
      // The search goes on from the previous match, so the requests and the answers between them
      // must appear in this order and not merely somewhere in the output. Through the proxy the
      // request line holds the full URL, otherwise just the path.
      at = console.find(request_line, at);
      ASSERT_NE(at, std::string::npos) << c.name << ": " << request_line << console;
      if (i < 3) {
        at = console.find("\n>HTTP/1.1 " + statuses[i] + "\n", at);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << statuses[i];
      }
    }
    std::string range_line = "\nRange: bytes=" + std::to_string(c.already_there) + "-\n";
    // One Range line per request, the three redirected ones included, since the program cannot
    // know beforehand which hop delivers the file.
    EXPECT_EQ(CountOf(console, range_line), c.already_there > 0 ? 4u : 0u) << c.name;
    EXPECT_EQ(CountOf(console, "\nProxy-Authorization: Basic ****\n"), c.through_proxy ? 4u : 0u)
        << c.name;
    ExpectProgress(console, static_cast<int64_t>(source.size() - c.already_there), false, c.name);
    EXPECT_TRUE(SameBytes(source, ReadFile(Output("start")))) << c.name;
    // The name comes from the first URL, so the last hop must not create a second file under its
    // own name.
    EXPECT_FALSE(FileExists(Output("file.bin"))) << c.name;
    std::remove(Output("start").c_str());
  }
}

TEST_F(NginxTransferTest, ARedirectLoopEndsByItself) {
  ProgramResult result = Run({Url("/loop/a"), "-L"});

  EXPECT_EQ(result.ExitStatus, 1);
  // The first request plus 20 followed redirects; the next redirect ends the run.
  EXPECT_EQ(CountOf(result.Stdout, "\nGetting http://"), 21u) << result.Stdout;
  EXPECT_TRUE(EndsWith(result.Stdout, "\n\nError: too many redirects\n")) << result.Stdout;
  EXPECT_FALSE(FileExists(Output("a")));
}

// A redirect on the same server keeps the credentials, which it needs.
TEST_F(NginxTransferTest, CredentialsFollowARedirectOnTheirServer) {
  std::string source = Serve("/private/report.bin", 3000);

  ProgramResult result = Run({"-L", Url("/to-private", std::string(kUserInfo) + "@")});

  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_NE(result.Stdout.find("\n>HTTP/1.1 303 See Other\n"), std::string::npos);
  // One line for the redirecting request and one for the file. The Location nginx sends holds no
  // user info, so the second can only come from credentials the program carried over.
  EXPECT_EQ(CountOf(result.Stdout, "\nAuthorization: Basic ****\n"), 2u) << result.Stdout;
  EXPECT_EQ(result.Stdout.find("s3cr3t-pass"), std::string::npos) << result.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(Output("to-private"))));
}

}  // namespace
