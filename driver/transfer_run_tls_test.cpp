// End to end over https: the built binary against a private nginx with TLS
// and test certificates, directly and through a CONNECT proxy.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/tls_session.h"
#include "testing/compare.h"
#include "testing/connect_proxy.h"
#include "testing/console_text.h"
#include "testing/file_attributes.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/tls_nginx.h"
#include "testing/tls_nginx_fixture.h"
#include "text/base64.h"

namespace {

// Makes the dynamic loader of the programs started meanwhile search folder
// first; the variable is put back at the end. This process's own loader read
// it at start and is not affected.
class LibraryPathForPrograms {
 public:
  explicit LibraryPathForPrograms(const std::string& folder) {
    const char* old = std::getenv(kName);
    was_set_ = old != nullptr;
    if (was_set_) old_ = old;
    setenv(kName, was_set_ ? (folder + ":" + old_).c_str() : folder.c_str(), 1);
  }
  ~LibraryPathForPrograms() {
    if (was_set_) {
      setenv(kName, old_.c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }
  LibraryPathForPrograms(const LibraryPathForPrograms&) = delete;
  LibraryPathForPrograms& operator=(const LibraryPathForPrograms&) = delete;

 private:
  static constexpr const char* kName = "LD_LIBRARY_PATH";
  bool was_set_ = false;
  std::string old_;
};

class TransferRunTlsTest : public TlsNginxTest {
 protected:
  std::string Url(const std::string& path, CertificateKind kind = CertificateKind::kLoopback,
                  const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(server_.TlsPort(kind)) + path;
  }

  ProgramResult Run(const std::vector<std::string>& arguments) {
    ProgramResult result = RunTuglineBinary(arguments, dir_.Path());
    EXPECT_FALSE(result.TimedOut);
    return result;
  }

  TempDir dir_;
};

TEST_F(TransferRunTlsTest, DownloadsAndResumesByteForByte) {
  const std::string source = server_.Serve("/big.bin", 3 << 20);
  ProgramResult fresh = Run({Url("/big.bin"), "-q"});
  EXPECT_EQ(0, fresh.ExitStatus) << fresh.Stdout;
  EXPECT_NE(std::string::npos, fresh.Stdout.find("Opening connection...open\n"));
  EXPECT_NE(std::string::npos,
            fresh.Stdout.find("Host: 127.0.0.1:" +
                              std::to_string(server_.TlsPort(CertificateKind::kLoopback)) + "\n"));
  EXPECT_TRUE(SameBytes(source, ReadFile(dir_.File("big.bin"))));

  WriteFile(dir_.File("big.bin"), source.substr(0, 1000001));
  ASSERT_TRUE(CommitAllItHolds(dir_.File("big.bin")));
  ProgramResult resumed = Run({Url("/big.bin"), "-q"});
  EXPECT_EQ(0, resumed.ExitStatus) << resumed.Stdout;
  EXPECT_NE(std::string::npos, resumed.Stdout.find("Range: bytes=1000001-\n"));
  EXPECT_TRUE(SameBytes(source, ReadFile(dir_.File("big.bin"))));
}

// The session's own transport carries every session, so the data is
// decrypted in user space; the report is asked for by the variable alone and
// stays out of the console's text.
TEST_F(TransferRunTlsTest, ReportsTheTlsPathOnlyWhenAskedFor) {
  const std::string source = server_.Serve("/path.bin", 200000);
  ProgramResult quiet = Run({Url("/path.bin"), "-q"});
  EXPECT_EQ(0, quiet.ExitStatus) << quiet.Stdout;
  EXPECT_EQ(std::string::npos, quiet.Stderr.find("TLS path")) << quiet.Stderr;

  setenv("TUGLINE_REPORT_TLS_PATH", "1", 1);
  ProgramResult reported = Run({Url("/path.bin"), "-q", "-o", "reported.bin"});
  // With -o - the console shares standard error: the line comes after it.
  ProgramResult streamed = Run({Url("/path.bin"), "-q", "-o", "-"});
  unsetenv("TUGLINE_REPORT_TLS_PATH");
  EXPECT_EQ(0, streamed.ExitStatus) << streamed.Stderr;
  // A slow run shows a rate on its line, a fast one none.
  EXPECT_TRUE(EndsWith(WithoutRates(streamed.Stderr), "100.00%\t\t\r\nTLS path: userspace\n"))
      << streamed.Stderr;
  EXPECT_TRUE(SameBytes(source, streamed.Stdout));
  EXPECT_EQ(0, reported.ExitStatus) << reported.Stdout;
  EXPECT_TRUE(EndsWith(reported.Stderr, "TLS path: userspace\n")) << reported.Stderr;
  EXPECT_EQ(std::string::npos, reported.Stdout.find("TLS path")) << reported.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(dir_.File("reported.bin"))));
}

TEST_F(TransferRunTlsTest, RefusedCertificatesEndTheRunAndLeaveNoFile) {
  server_.Serve("/f.bin", 100);
  const struct {
    CertificateKind kind;
    const char* host;
    const char* reason;
  } cases[] = {
      {CertificateKind::kOtherName, "localhost", "hostname mismatch"},
      {CertificateKind::kOtherName, "127.0.0.1", "IP address mismatch"},
      {CertificateKind::kUntrusted, "localhost", "unable to get local issuer certificate"},
      {CertificateKind::kExpired, "localhost", "certificate has expired"},
      {CertificateKind::kCommonNameOnly, "localhost", "hostname mismatch"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Run({Url("/f.bin", c.kind, c.host)});
    EXPECT_EQ(1, result.ExitStatus) << c.reason;
    EXPECT_TRUE(EndsWith(result.Stdout,
                         "Opening connection...\nError: TLS: " + std::string(c.reason) + "\n"))
        << result.Stdout;
    EXPECT_EQ(std::string::npos, result.Stdout.find("Sending request")) << c.reason;
    EXPECT_FALSE(FileExists(dir_.File("f.bin"))) << c.reason;
  }
}

TEST_F(TransferRunTlsTest, ThroughAConnectTunnel) {
  const std::string source = server_.Serve("/t.bin", 200000);
  const std::string authority =
      "127.0.0.1:" + std::to_string(server_.TlsPort(CertificateKind::kLoopback));
  const std::string proxy_credentials = "Basic " + std::string(Base64Encode("pu:pp").Text());
  const struct {
    const char* name;
    ConnectProxyOptions options;
    std::string proxy_user_info;
    int exit_status;
    std::string expected;  // in the output
  } cases[] = {
      {"open proxy", {}, "", 0, ">HTTP/1.1 200 Connection established\n"},
      {"proxy with credentials",
       {proxy_credentials, 0, -1},
       "pu:pp@",
       0,
       "Proxy-Authorization: Basic ****\n"},
      {"proxy wants credentials",
       {proxy_credentials, 0, -1},
       "",
       1,
       "HTTP Error: 407 Proxy Authentication Required\n"},
      {"proxy refuses", {"", 403, -1}, "", 1, "HTTP Error: 403 Forbidden\n"},
      {"cut in the body", {"", 0, 60000}, "", 1, "Error: connection closed before completion\n"},
  };
  for (const auto& c : cases) {
    std::remove(dir_.File("t.bin").c_str());
    ConnectProxy proxy(c.options);
    const std::string proxy_url =
        "http://" + c.proxy_user_info + "127.0.0.1:" + std::to_string(proxy.Port());
    ProgramResult result = Run({"https://user:pw@" + authority + "/t.bin", "-p", proxy_url, "-q"});
    EXPECT_EQ(c.exit_status, result.ExitStatus) << c.name << "\n" << result.Stdout;
    EXPECT_NE(std::string::npos, result.Stdout.find(c.expected)) << c.name << "\n" << result.Stdout;
    EXPECT_NE(std::string::npos,
              result.Stdout.find("CONNECT " + authority + " HTTP/1.1\nHost: " + authority + "\n"))
        << c.name;
    ASSERT_FALSE(proxy.Requests().empty()) << c.name;
    EXPECT_EQ(std::string::npos, proxy.Requests()[0].find("GET"))
        << c.name << ": the request went in the clear";
    EXPECT_EQ(std::string::npos, result.Stdout.find("pp@")) << c.name << ": a password was shown";
    if (c.exit_status == 0) {
      EXPECT_NE(std::string::npos, result.Stdout.find("GET /t.bin HTTP/1.1\n")) << c.name;
      EXPECT_NE(std::string::npos, result.Stdout.find("Authorization: Basic ****\n")) << c.name;
      EXPECT_TRUE(SameBytes(source, ReadFile(dir_.File("t.bin")))) << c.name;
    }
  }
}

// -L does not follow an https answer down to http, for a new file or a
// resume: the plain server, which would answer with bytes of its own, hears
// nothing, and the file stays as it was.
TEST_F(TransferRunTlsTest, RefusesARedirectFromHttpsToHttp) {
  const std::string source = server_.Serve("/d.bin", 5000);
  const struct {
    const char* name;
    size_t file_size;  // 0: no file before the run
  } cases[] = {{"new file", 0}, {"resume", 1000}};
  for (const auto& c : cases) {
    ScriptedServer plain(
        Script().Send(HttpAnswer({"HTTP/1.1 206 Partial Content",
                                  "Content-Range: bytes 1000-4999/5000", "Content-Length: 4000"},
                                 std::string(4000, 'x'))));
    std::remove(dir_.File("d.bin").c_str());
    if (c.file_size > 0) WriteFile(dir_.File("d.bin"), source.substr(0, c.file_size));
    ProgramResult result =
        Run({"-L", Url("/to-plain/" + std::to_string(plain.Port()) + "/d.bin"), "-q"});
    EXPECT_EQ(1, result.ExitStatus) << c.name << "\n" << result.Stdout;
    EXPECT_TRUE(EndsWith(result.Stdout, "Error: redirect from https to http refused\n"))
        << c.name << "\n"
        << result.Stdout;
    EXPECT_TRUE(plain.Requests().empty()) << c.name;
    EXPECT_TRUE(SameBytes(source.substr(0, c.file_size), ReadFile(dir_.File("d.bin")))) << c.name;
  }
}

// OpenSSL is loaded by the first https connection only: with a file that is
// no library in its place, http still works and https fails with the reason.
TEST_F(TransferRunTlsTest, AnUnusableOpensslFailsOnlyHttps) {
  const std::string source = server_.Serve("/o.bin", 1024);
  TempDir libraries;
  WriteFile(libraries.File("libssl.so.3"), "not a library\n");
  LibraryPathForPrograms library_path(libraries.Path());

  ProgramResult plain =
      Run({"http://127.0.0.1:" + std::to_string(server_.PlainPort()) + "/o.bin", "-q"});
  EXPECT_EQ(0, plain.ExitStatus) << plain.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(dir_.File("o.bin"))));

  std::remove(dir_.File("o.bin").c_str());
  ProgramResult secure = Run({Url("/o.bin"), "-q"});
  EXPECT_EQ(1, secure.ExitStatus) << secure.Stdout;
  EXPECT_TRUE(EndsWith(secure.Stdout,
                       "Opening connection...\nError: TLS: the OpenSSL library (libssl.so.3) "
                       "could not be loaded\n"))
      << secure.Stdout;
  EXPECT_FALSE(FileExists(dir_.File("o.bin")));
}

// A stop while the body comes over TLS keeps what arrived; the same command
// then resumes it (from the fast location, into the same file).
TEST_F(TransferRunTlsTest, StoppedMidBodyThenResumed) {
  const std::string source = server_.Serve("/paced.bin", 600 * 1024);
  const std::string output = dir_.File("paced.bin");
  ChildProcess run(TuglineBinary(), {Url("/slow/paced.bin"), "-q"}, dir_.Path());
  // The first 64 KiB come at once, the rest takes some 17 s.
  for (int i = 0; i < 1000 && FileSize(output) < 64 * 1024; ++i) usleep(10000);
  ASSERT_GE(FileSize(output), 64 * 1024) << "the paced body did not start";
  ASSERT_EQ(0, kill(run.Pid(), SIGINT));
  ProgramResult stopped = run.Wait(kProgramTimeLimitMs);
  EXPECT_EQ(1, stopped.ExitStatus) << stopped.Stdout;
  EXPECT_TRUE(EndsWith(stopped.Stdout, "\nError: transfer interrupted\n")) << stopped.Stdout;
  const std::string kept = ReadFile(output);
  EXPECT_LT(kept.size(), source.size());
  EXPECT_TRUE(SameBytes(source.substr(0, kept.size()), kept));

  ProgramResult resumed = Run({Url("/paced.bin"), "-q"});
  EXPECT_EQ(0, resumed.ExitStatus) << resumed.Stdout;
  EXPECT_NE(std::string::npos,
            resumed.Stdout.find("Range: bytes=" + std::to_string(kept.size()) + "-\n"));
  EXPECT_TRUE(SameBytes(source, ReadFile(output)));
}

// --connections 4 over TLS: a fresh download, and one stopped while its
// paced segments come in, then resumed in segments from its output file and
// side files. The fresh one may come on the first connection alone: on
// loopback it can read all of 4 MiB before the probe's answer.
TEST_F(TransferRunTlsTest, InSegmentsFreshAndResumedAfterAStop) {
  const std::string source = server_.Serve("/seg.bin", 4 << 20);
  const std::string output = dir_.File("seg.bin");
  ProgramResult fresh = Run({Url("/seg.bin"), "-q", "--connections", "4"});
  EXPECT_EQ(0, fresh.ExitStatus) << fresh.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(output)));
  EXPECT_TRUE(SideFileNames(dir_.Path(), "seg.bin").empty());

  std::remove(output.c_str());
  ChildProcess run(TuglineBinary(), {Url("/slow/seg.bin"), "-q", "--connections", "4"},
                   dir_.Path());
  // Each connection gets its first 64 KiB at once, the rest slowly.
  for (int i = 0; i < 1000 && SideFileNames(dir_.Path(), "seg.bin").size() < 3; ++i) usleep(10000);
  usleep(200000);
  ASSERT_EQ(0, kill(run.Pid(), SIGINT));
  ProgramResult stopped = run.Wait(kProgramTimeLimitMs);
  EXPECT_EQ(1, stopped.ExitStatus) << stopped.Stdout;
  const std::string kept = ReadFile(output);
  EXPECT_LT(kept.size(), source.size());
  EXPECT_TRUE(SameBytes(source.substr(0, kept.size()), kept));
  EXPECT_EQ(3u, CountOf(stopped.Stdout, " open: bytes ")) << stopped.Stdout;
  EXPECT_FALSE(SideFileNames(dir_.Path(), "seg.bin").empty()) << "the segments were not kept";

  ProgramResult resumed = Run({Url("/seg.bin"), "-q", "--connections", "4"});
  EXPECT_EQ(0, resumed.ExitStatus) << resumed.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(output)));
  EXPECT_TRUE(SideFileNames(dir_.Path(), "seg.bin").empty());
}

}  // namespace
