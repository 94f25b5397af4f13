// Whole runs of the built binary over IPv6: a private nginx that listens on
// [::1] and on 127.0.0.1, reached through IPv6 literals over http and https
// and, in a mount namespace with its own /etc/hosts, through names whose
// addresses are IPv6 only or of both families with one of them refusing.
// Without nginx these tests are skipped, under CI they fail; so are the
// namespace tests without root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/tls_session.h"
#include "testing/compare.h"
#include "testing/connect_proxy.h"
#include "testing/console_text.h"
#include "testing/nginx_server.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/under_ci.h"

namespace {

// The server's TLS blocks answer with the name the client sent as SNI, in
// brackets, so that a run shows whether it sent one.
constexpr char kFilesBlock[] = R"(
    root {dir}/www;
    add_header X-Sni "[$ssl_server_name]" always;)";

enum Block : size_t { kIpv6Http, kIpv4Http, kIpv6Https, kIpv6HttpsOtherName };

class Ipv6TransferTest : public testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    ASSERT_TRUE(certificates_.Make()) << certificates_.Error();
    certificates_.TrustOnlyTestCa();
    www_ = nginx_.MakeFolder("www");
    nginx_.ListenOnIpv6Loopback(kIpv6Http);
    nginx_.ListenOnIpv6Loopback(kIpv6Https);
    nginx_.ListenOnIpv6Loopback(kIpv6HttpsOtherName);
    nginx_.UseTls(kIpv6Https, certificates_.CertificateFile(CertificateKind::kLoopback),
                  certificates_.KeyFile(CertificateKind::kLoopback));
    nginx_.UseTls(kIpv6HttpsOtherName, certificates_.CertificateFile(CertificateKind::kOtherName),
                  certificates_.KeyFile(CertificateKind::kOtherName));
    ASSERT_TRUE(nginx_.Start({kFilesBlock, kFilesBlock, kFilesBlock, kFilesBlock}))
        << nginx_.Error();
    source_ = PatternBytes(100000);
    WriteFile(www_ + "/f.bin", source_);
    chmod((www_ + "/f.bin").c_str(), 0644);
  }

  std::string Port(Block block) const { return std::to_string(nginx_.Port(block)); }

  ProgramResult Run(const std::vector<std::string>& arguments) {
    ProgramResult result = RunTuglineBinary(arguments, work_.Path());
    EXPECT_FALSE(result.TimedOut);
    return result;
  }

  TestCertificates certificates_;
  NginxServer nginx_;
  std::string www_;
  std::string source_;
  TempDir work_;
};

void ExpectInOrder(const std::string& console, const std::vector<std::string>& parts,
                   const std::string& tag) {
  size_t at = 0;
  for (const std::string& part : parts) {
    size_t found = console.find(part, at);
    ASSERT_NE(found, std::string::npos) << tag << ": no \"" << part << "\" in\n" << console;
    at = found + part.size();
  }
}

// The server on [::1] listens on no IPv4 address, so only an IPv6
// connection reaches it; the brackets stay in every text of the URL.
TEST_F(Ipv6TransferTest, IpLiteralsOverHttpAndHttps) {
  const struct {
    std::string url;
    std::string authority;  // as the Host line and the Getting line show it
    std::string sni;
  } cases[] = {
      {"http://[::1]:" + Port(kIpv6Http) + "/f.bin", "[::1]:" + Port(kIpv6Http), ""},
      {"https://[::1]:" + Port(kIpv6Https) + "/f.bin", "[::1]:" + Port(kIpv6Https), "X-Sni: []\n"},
      {"http://[0:0::1]:" + Port(kIpv6Http) + "/f.bin", "[0:0::1]:" + Port(kIpv6Http), ""},
  };
  for (const auto& c : cases) {
    const bool https = c.url.compare(0, 6, "https:") == 0;
    if (https && !kTlsBuiltIn) continue;
    unlink(work_.File("f.bin").c_str());
    ProgramResult result = Run({c.url, "-q"});
    EXPECT_EQ(result.ExitStatus, 0) << c.url << "\n" << result.Stdout;
    const std::string host_line = c.authority.substr(0, c.authority.rfind(':'));
    ExpectInOrder(
        result.Stdout,
        {"\n\n" + host_line + "\ninitialized\n",
         "Getting " + (https ? std::string("https://") : "http://") + c.authority + "/f.bin\n",
         "Opening connection...open\n", "Host: " + c.authority + "\n", "200 OK\n", c.sni},
        c.url);
    EXPECT_TRUE(SameBytes(source_, ReadFile(work_.File("f.bin")))) << c.url;
  }
}

// A literal reached in segments, and through a proxy's tunnel, is reached
// and checked without its brackets as on a direct connection.
TEST_F(Ipv6TransferTest, IpLiteralsInSegmentsAndThroughATunnel) {
  // Large enough to be split.
  const std::string big = PatternBytes(3 * 1024 * 1024, 5);
  WriteFile(www_ + "/big.bin", big);
  chmod((www_ + "/big.bin").c_str(), 0644);
  ConnectProxy proxy;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.Port());
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"http in segments", {"http://[::1]:" + Port(kIpv6Http) + "/big.bin", "--connections", "2"}},
      {"https in segments",
       {"https://[::1]:" + Port(kIpv6Https) + "/big.bin", "--connections", "2"}},
      {"https through a proxy",
       {"https://[::1]:" + Port(kIpv6Https) + "/big.bin", "-p", proxy_url}},
  };
  for (const auto& c : cases) {
    if (c.arguments[0].compare(0, 6, "https:") == 0 && !kTlsBuiltIn) continue;
    unlink(work_.File("big.bin").c_str());
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("-q");
    ProgramResult result = Run(arguments);
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    EXPECT_EQ(result.Stdout.find("One connection:"), std::string::npos) << c.name << result.Stdout;
    EXPECT_TRUE(SameBytes(big, ReadFile(work_.File("big.bin")))) << c.name;
  }
}

// The certificate's IP entries are checked against the IPv6 address, as
// they are against an IPv4 one.
TEST_F(Ipv6TransferTest, HttpsToAnIpv6LiteralChecksTheCertificatesAddress) {
  if (!kTlsBuiltIn) GTEST_SKIP() << "built without TLS";
  ProgramResult result = Run({"https://[::1]:" + Port(kIpv6HttpsOtherName) + "/f.bin"});
  EXPECT_EQ(result.ExitStatus, 1) << result.Stdout;
  EXPECT_TRUE(EndsWith(result.Stdout, "Opening connection...\nError: TLS: IP address mismatch\n"))
      << result.Stdout;
  EXPECT_FALSE(FileExists(work_.File("f.bin")));
}

// Brackets that hold no IPv6 address name no host: the run ends before any
// connection, as for any other invalid host name.
TEST(Ipv6LiteralTest, ABracketWithoutAnIpv6AddressIsAnInvalidHostName) {
  ScriptedServer server(Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 0"})));
  const std::string port = std::to_string(server.Port());
  const struct {
    std::string url;
    std::string host_line;
  } cases[] = {
      {"http://[127.0.0.1]:" + port + "/f", "[127.0.0.1]"},
      {"http://[localhost]:" + port + "/f", "[localhost]"},
      {"http://[::1:" + port + "/f", "["},
      {"http://[::1]x:" + port + "/f", "[::1]x"},
      {"http://[]:" + port + "/f", "[]"},
  };
  TempDir work;
  for (const auto& c : cases) {
    ProgramResult result = RunTuglineBinary({c.url}, work.Path());
    EXPECT_EQ(result.ExitStatus, 1) << c.url;
    EXPECT_TRUE(
        EndsWith(result.Stdout, "\n\n" + c.host_line + "\ninitialized\nError: invalid host name\n"))
        << c.url << "\n"
        << result.Stdout;
    EXPECT_FALSE(FileExists(work.File("f"))) << c.url;
  }
  server.Stop();
  EXPECT_TRUE(server.Requests().empty());
}

// Which family a name's addresses start with. The resolver sorts them by
// RFC 6724, not by the order of the hosts file: its table in /etc/gai.conf
// puts ::1 first unless IPv4 is given the higher precedence.
enum class FirstFamily { kIpv6, kIpv4 };

// Runs the program in a mount namespace of its own whose /etc/hosts holds
// hosts_text and whose /etc/gai.conf puts `first` first, so that the names
// resolve as the test wants.
ProgramResult RunWithHosts(const std::string& hosts_text, const std::vector<std::string>& arguments,
                           const TempDir& work, FirstFamily first = FirstFamily::kIpv6) {
  const std::string hosts = work.File("hosts");
  WriteFile(hosts, hosts_text);
  const std::string gai = work.File("gai.conf");
  WriteFile(gai, first == FirstFamily::kIpv4 ? "precedence ::ffff:0:0/96 100\n" : "");
  std::vector<std::string> words = {
      "-m",
      "sh",
      "-c",
      "mount --bind \"$0\" /etc/hosts && mount --bind \"$1\" /etc/gai.conf && shift && exec \"$@\"",
      hosts,
      gai,
      TuglineBinary()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  ChildProcess child(FindProgram("unshare", {"/usr/bin/unshare"}), words, work.Path());
  return child.Wait(kProgramTimeLimitMs);
}

class Ipv6NameTest : public Ipv6TransferTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      if (UnderCi()) FAIL() << "the tests with names of their own need root under CI (CI=true)";
      GTEST_SKIP() << "not root: no mount namespace for an /etc/hosts of the tests' own";
    }
    Ipv6TransferTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ProgramResult probe = RunWithHosts("::1 probe.test\n", {"--version"}, work_);
    if (probe.ExitStatus != 0) {
      if (UnderCi()) FAIL() << "unshare -m failed under CI:\n" << probe.Stderr;
      GTEST_SKIP() << "no mount namespace here: " << probe.Stderr;
    }
  }
};

// A name with only an IPv6 address is reached; a name with both addresses,
// whichever family the resolver gives first, is reached through the one
// that serves while the other refuses (nothing listens on the other
// family's side of the port).
TEST_F(Ipv6NameTest, NamesReachTheirAddressThatServes) {
  const std::string both = "::1 files.test\n127.0.0.1 files.test\n";
  const struct {
    const char* name;
    std::string hosts;
    FirstFamily first;
    Block serving;
  } cases[] = {
      {"IPv6 only", "::1 files.test\n", FirstFamily::kIpv6, kIpv6Http},
      {"IPv6 first and serving", both, FirstFamily::kIpv6, kIpv6Http},
      {"IPv6 first and refusing", both, FirstFamily::kIpv6, kIpv4Http},
      {"IPv4 first and serving", both, FirstFamily::kIpv4, kIpv4Http},
      {"IPv4 first and refusing", both, FirstFamily::kIpv4, kIpv6Http},
  };
  for (const auto& c : cases) {
    unlink(work_.File("f.bin").c_str());
    const std::string authority = "files.test:" + Port(c.serving);
    ProgramResult result =
        RunWithHosts(c.hosts, {"http://" + authority + "/f.bin", "-q"}, work_, c.first);
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout << result.Stderr;
    EXPECT_NE(result.Stdout.find("\n\nfiles.test\ninitialized\nGetting http://" + authority +
                                 "/f.bin\nOpening connection...open\n"),
              std::string::npos)
        << c.name << "\n"
        << result.Stdout;
    EXPECT_TRUE(SameBytes(source_, ReadFile(work_.File("f.bin")))) << c.name;
  }
}

// A name still goes out as SNI over IPv6, and the certificate is checked
// against it.
TEST_F(Ipv6NameTest, HttpsToANameOverIpv6SendsItsSni) {
  if (!kTlsBuiltIn) GTEST_SKIP() << "built without TLS";
  const std::string url = "https://localhost:" + Port(kIpv6Https) + "/f.bin";
  ProgramResult result = RunWithHosts("::1 localhost\n", {url, "-q"}, work_);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;
  ExpectInOrder(result.Stdout, {"Opening connection...open\n", "X-Sni: [localhost]\n"}, url);
  EXPECT_TRUE(SameBytes(source_, ReadFile(work_.File("f.bin"))));
}

}  // namespace
