// Whole runs of the built binary against the common web servers as Debian
// ships them (nginx, Apache httpd, lighttpd, Caddy, Node's http and https
// modules, Python's http.server, PHP's php -S, Perl's HTTP::Daemon), each a
// private process on loopback ports, and through Squid as the proxy in front
// of nginx. One table of servers, one set of checks: a fresh download, the
// resumption of a file whose version was recorded (If-Range), a 404, and
// https where the server has it. A server that is not installed is skipped
// with its name, and fails under CI.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "net/tls_session.h"
#include "testing/compare.h"
#include "testing/file_attributes.h"
#include "testing/run_program.h"
#include "testing/server_process.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/web_servers.h"

namespace {

constexpr size_t kFileSize = 300000;
constexpr size_t kCut = 123457;
// Apache gives a file changed within the last second only a weak ETag, which
// names no exact bytes; served files are older, as real ones are.
constexpr time_t kServedFileTime = 1577836800;  // 2020-01-01

// How a server answers the resumption of a file it served.
enum class Resumption {
  kRange,     // 206 with the rest
  kReadPast,  // 200 with the whole file and its date: the file's bytes are read past
  kRefused,   // 200 with the whole file and no validator: the file stays as it was
};

struct ServerRow {
  const char* name;     // the test's name
  const char* program;  // looked for in /usr/sbin and /usr/bin, then on PATH
  SiteCommand site;
  Resumption resumption;
  bool has_tls;
  const char* needs = "";  // a file that must exist as well, such as a module
};

const ServerRow kServers[] = {
    {"nginx", "nginx", NginxSite, Resumption::kRange, true},
    {"Apache", "apache2", ApacheSite, Resumption::kRange, true},
    {"lighttpd", "lighttpd", LighttpdSite, Resumption::kRange, true},
    {"Caddy", "caddy", CaddySite, Resumption::kRange, true},
    {"Node", "node", NodeSite, Resumption::kRange, true},
    {"Python", "python3", PythonSite, Resumption::kReadPast, false},
    {"PHP", "php", PhpSite, Resumption::kRefused, false},
    {"Perl", "perl", PerlSite, Resumption::kReadPast, false, "/usr/share/perl5/HTTP/Daemon.pm"},
};

void PrintTo(const ServerRow& row, std::ostream* out) { *out << row.name; }

std::vector<ServerRow> RowsWithTls() {
  std::vector<ServerRow> rows;
  for (const ServerRow& row : kServers)
    if (row.has_tls) rows.push_back(row);
  return rows;
}

// The status code of the last answer in the console ("200" for
// ">HTTP/1.0 200 OK"), the one from the file's server after a proxy's
// CONNECT answer; "" when there is none.
std::string StatusCode(const std::string& console) {
  size_t at = console.rfind("\n>HTTP/1.");
  if (at == std::string::npos) return "";
  size_t code = console.find(' ', at);
  return code == std::string::npos ? "" : console.substr(code + 1, 3);
}

std::string FindServerProgram(const std::string& program) {
  return FindProgram(program, {"/usr/sbin/" + program, "/usr/bin/" + program});
}

std::string Url(const std::string& scheme, int port, const std::string& path) {
  return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

// Runs tugline in its own folder and checks what the servers have in common.
class Downloads {
 public:
  ProgramResult Run(std::vector<std::string> arguments) {
    arguments.push_back("-q");
    ProgramResult result = RunTuglineBinary(arguments, work_.Path());
    EXPECT_FALSE(result.TimedOut) << arguments[0];
    return result;
  }

  std::string Output(const std::string& name) const { return work_.File(name); }
  const std::string& Folder() const { return work_.Path(); }

  // Downloads url (with the arguments after it) afresh, cuts the file at
  // kCut and downloads it again: the second run resumes with If-Range, from
  // the version recorded by the first, when the server named one.
  void ExpectFreshAndResumed(const std::string& url, const std::vector<std::string>& after_url,
                             const std::string& source, Resumption resumption,
                             const std::string& tag) {
    std::vector<std::string> arguments = {url};
    arguments.insert(arguments.end(), after_url.begin(), after_url.end());
    std::string file = Output("file.bin");
    unlink(file.c_str());

    ProgramResult fresh = Run(arguments);
    ASSERT_EQ(fresh.ExitStatus, 0) << tag << " fresh\n" << fresh.Stdout;
    EXPECT_EQ(StatusCode(fresh.Stdout), "200") << tag << fresh.Stdout;
    ASSERT_TRUE(SameBytes(source, ReadFile(file))) << tag << " fresh";

    ASSERT_EQ(truncate(file.c_str(), kCut), 0) << tag;
    ASSERT_TRUE(CommitAllItHolds(file)) << tag;
    ProgramResult resumed = Run(arguments);
    // A server that names no validator leaves nothing for If-Range.
    std::string range_lines = "\nRange: bytes=" + std::to_string(kCut) + "-\n" +
                              (resumption == Resumption::kRefused ? "Accept: " : "If-Range: ");
    EXPECT_NE(resumed.Stdout.find(range_lines), std::string::npos) << tag << resumed.Stdout;
    const std::string read_past = "\n\nThe server ignores ranges: reading past the " +
                                  std::to_string(kCut) + " bytes the file holds\n";
    switch (resumption) {
      case Resumption::kRange:
        EXPECT_EQ(resumed.ExitStatus, 0) << tag << " resumed\n" << resumed.Stdout;
        EXPECT_EQ(StatusCode(resumed.Stdout), "206") << tag << resumed.Stdout;
        EXPECT_TRUE(SameBytes(source, ReadFile(file))) << tag << " resumed";
        break;
      case Resumption::kReadPast:
        EXPECT_EQ(resumed.ExitStatus, 0) << tag << " resumed\n" << resumed.Stdout;
        EXPECT_EQ(StatusCode(resumed.Stdout), "200") << tag << resumed.Stdout;
        EXPECT_NE(resumed.Stdout.find(read_past), std::string::npos) << tag << resumed.Stdout;
        EXPECT_TRUE(SameBytes(source, ReadFile(file))) << tag << " resumed";
        break;
      case Resumption::kRefused:
        EXPECT_EQ(resumed.ExitStatus, 1) << tag << " resumed\n" << resumed.Stdout;
        EXPECT_TRUE(EndsWith(resumed.Stdout,
                             "\nCould not resume transfer\n"
                             "The server answered 200 to a range request\n"))
            << tag << resumed.Stdout;
        EXPECT_TRUE(SameBytes(source.substr(0, kCut), ReadFile(file))) << tag << " untouched";
        break;
    }
  }

 private:
  TempDir work_;
};

// The served folder of a server and the file in it.
std::string Publish(ServerProcess& server, std::string* files) {
  *files = server.MakeFolder("files");
  std::string path = *files + "/file.bin";
  std::string bytes = PatternBytes(kFileSize);
  WriteFile(path, bytes);
  chmod(path.c_str(), 0644);
  const timeval times[2] = {{kServedFileTime, 0}, {kServedFileTime, 0}};
  utimes(path.c_str(), times);
  return bytes;
}

#define REQUIRE(missing)                                \
  do {                                                  \
    std::string reason = (missing);                     \
    if (!reason.empty()) SKIP_OR_FAIL_UNDER_CI(reason); \
  } while (false)

// Servers get https whether or not this build has TLS; only the openssl
// command that makes their certificates is needed.
#define REQUIRE_OPENSSL() \
  REQUIRE(TestCertificates::FindOpenssl().empty() ? "the openssl command is not installed" : "")

// A build without TLS has no https to check, under CI too.
#define SKIP_WITHOUT_TLS() \
  if (!kTlsBuiltIn) GTEST_SKIP() << "this build has no TLS (TUGLINE_TLS is off)"

// Makes the certificates, trusts their CA in the programs started from now
// on, and lets the site serve https with the one for 127.0.0.1.
testing::AssertionResult ServeHttps(TestCertificates& certificates, Site& site) {
  if (!certificates.Make()) return testing::AssertionFailure() << certificates.Error();
  certificates.TrustOnlyTestCa();
  site.Certificate = certificates.CertificateFile(CertificateKind::kLoopback);
  site.Key = certificates.KeyFile(CertificateKind::kLoopback);
  return testing::AssertionSuccess();
}

class ServerTest : public testing::TestWithParam<ServerRow> {
 protected:
  void SetUp() override {
    const ServerRow& row = GetParam();
    binary_ = FindServerProgram(row.program);
    REQUIRE(binary_.empty() ? std::string(row.name) + " (" + row.program + ") is not installed"
                            : "");
    REQUIRE(*row.needs != '\0' && !FileExists(row.needs)
                ? std::string(row.name) + " needs " + row.needs + ", which is not installed"
                : "");
    REQUIRE(UserAttributesWork(downloads_.Folder())
                ? ""
                : downloads_.Folder() + " keeps no user attributes, which resumption needs");
    if (row.has_tls) {
      REQUIRE_OPENSSL();
      ASSERT_TRUE(ServeHttps(certificates_, site_));
    }
    source_ = Publish(server_, &site_.Root);
    ASSERT_TRUE(server_.Start(row.has_tls ? 2 : 1, [this, &row](const std::vector<int>& ports,
                                                                std::string*) {
      return row.site(binary_, server_.Dir(), site_, ports);
    })) << server_.Error();
  }

  std::string binary_;
  TestCertificates certificates_;
  ServerProcess server_{GetParam().name};
  Site site_;
  std::string source_;
  Downloads downloads_;
};

TEST_P(ServerTest, FreshAndResumedOverHttp) {
  const ServerRow& row = GetParam();
  downloads_.ExpectFreshAndResumed(Url("http", server_.Port(0), "/file.bin"), {}, source_,
                                   row.resumption, row.name);
}

// The rows that serve https as well.
class HttpsServerTest : public ServerTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TLS();
    ServerTest::SetUp();
  }
};

TEST_P(HttpsServerTest, FreshAndResumedOverHttps) {
  const ServerRow& row = GetParam();
  downloads_.ExpectFreshAndResumed(Url("https", server_.Port(1), "/file.bin"), {}, source_,
                                   row.resumption, std::string(row.name) + " https");
}

TEST_P(ServerTest, MissingFileIsAnHttpErrorAndLeavesNoFile) {
  ProgramResult result = downloads_.Run({Url("http", server_.Port(0), "/missing.bin")});
  EXPECT_EQ(result.ExitStatus, 1) << result.Stdout;
  EXPECT_EQ(StatusCode(result.Stdout), "404") << result.Stdout;
  EXPECT_NE(result.Stdout.find("\nHTTP Error: 404 "), std::string::npos) << result.Stdout;
  EXPECT_FALSE(FileExists(downloads_.Output("missing.bin")));
}

std::string RowName(const testing::TestParamInfo<ServerRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, ServerTest, testing::ValuesIn(kServers), RowName);
INSTANTIATE_TEST_SUITE_P(Servers, HttpsServerTest, testing::ValuesIn(RowsWithTls()), RowName);

// Squid as a forward proxy in front of nginx: plain requests it passes on,
// https through its CONNECT tunnel.
class SquidTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string squid = FindServerProgram("squid");
    std::string nginx = FindServerProgram("nginx");
    REQUIRE(squid.empty() ? "Squid (squid) is not installed" : "");
    REQUIRE(nginx.empty() ? "nginx is not installed" : "");
    REQUIRE_OPENSSL();
    REQUIRE(UserAttributesWork(downloads_.Folder())
                ? ""
                : downloads_.Folder() + " keeps no user attributes, which resumption needs");
    ASSERT_TRUE(ServeHttps(certificates_, site_));
    source_ = Publish(nginx_, &site_.Root);
    ASSERT_TRUE(nginx_.Start(2, [&](const std::vector<int>& ports, std::string*) {
      return NginxSite(nginx, nginx_.Dir(), site_, ports);
    })) << nginx_.Error();
    std::string squid_dir = squid_.MakeFolder("state", 0777);
    ASSERT_TRUE(squid_.Start(1, [&](const std::vector<int>& ports, std::string*) {
      return SquidCommand(squid, squid_dir, ports, {nginx_.Port(1)});
    })) << squid_.Error();
  }

  std::vector<std::string> ThroughSquid() const {
    return {"-p", "http://127.0.0.1:" + std::to_string(squid_.Port(0))};
  }

  TestCertificates certificates_;
  ServerProcess nginx_{"nginx"};
  ServerProcess squid_{"Squid"};
  Site site_;
  std::string source_;
  Downloads downloads_;
};

TEST_F(SquidTest, HttpFreshAndResumedThroughTheProxy) {
  std::string url = Url("http", nginx_.Port(0), "/file.bin");
  ProgramResult result = downloads_.Run({url, "-p", ThroughSquid()[1], "-o", "seen.bin"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_NE(result.Stdout.find("\nGET " + url + " HTTP/1.1\n"), std::string::npos) << result.Stdout;
  EXPECT_NE(result.Stdout.find("\n>Via: 1.1 tugline-test (squid"), std::string::npos)
      << result.Stdout;

  downloads_.ExpectFreshAndResumed(url, ThroughSquid(), source_, Resumption::kRange, "Squid http");
}

TEST_F(SquidTest, HttpsThroughItsConnectTunnel) {
  SKIP_WITHOUT_TLS();
  std::string authority = "127.0.0.1:" + std::to_string(nginx_.Port(1));
  std::string url = "https://" + authority + "/file.bin";
  ProgramResult result = downloads_.Run({url, "-p", ThroughSquid()[1], "-o", "seen.bin"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_NE(result.Stdout.find("\nCONNECT " + authority + " HTTP/1.1\n"), std::string::npos)
      << result.Stdout;
  EXPECT_NE(result.Stdout.find("\n>HTTP/1.1 200 Connection established\n"), std::string::npos)
      << result.Stdout;

  downloads_.ExpectFreshAndResumed(url, ThroughSquid(), source_, Resumption::kRange,
                                   "Squid CONNECT");
}

TEST_F(SquidTest, ConnectToAPortItDoesNotTunnelIsRefused) {
  SKIP_WITHOUT_TLS();
  ProgramResult result =
      downloads_.Run({Url("https", nginx_.Port(0), "/file.bin"), "-p", ThroughSquid()[1]});
  EXPECT_EQ(result.ExitStatus, 1) << result.Stdout;
  EXPECT_NE(result.Stdout.find("\nHTTP Error: 403 Forbidden\n"), std::string::npos)
      << result.Stdout;
  EXPECT_FALSE(FileExists(downloads_.Output("file.bin")));
}

}  // namespace
