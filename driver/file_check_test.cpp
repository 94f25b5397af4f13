// Whole runs of the tugline binary that check the file's digest: against a
// private nginx with --checksum (fresh, resumed onto a right and a wrong
// prefix, a file complete already) and against scripted servers that name
// a Repr-Digest or a Content-Digest. The expected digests come from
// sha256sum and sha512sum, not from the program's own code. Without nginx
// its tests are skipped, under CI they fail. Built without OpenSSL, a
// server's digests go unchecked, and --checksum is refused
// (command_line_test.cpp).
#include "driver/file_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/file_attributes.h"
#include "testing/nginx_server.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/tool_digest.h"
#include "testing/under_ci.h"

namespace {

// The hex with its first digit changed: a digest of the right form that
// matches nothing.
std::string Wrong(std::string hex) {
  hex[0] = hex[0] == '0' ? '1' : '0';
  return hex;
}

std::string MismatchLines(const std::string& algorithm, const std::string& expected,
                          const std::string& source, const std::string& actual,
                          const std::string& name) {
  return "Error: checksum mismatch: " + algorithm + "\nExpected: " + expected + " (" + source +
         ")\nActual:   " + actual + "\nThe file is kept; remove " + name +
         " to download it again\n";
}

std::string VerifiedLine(const std::string& algorithm, const std::string& hex) {
  return "Checksum verified: " + algorithm + " " + hex + "\n";
}

class NginxChecksumTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!kDigestBuiltIn) GTEST_SKIP() << "this build computes no digest";
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    www_ = nginx_.MakeFolder("www");
    ASSERT_TRUE(nginx_.Start({"root {dir}/www;"})) << nginx_.Error();
    source_ = PatternBytes(kSize, 23);
    WriteFile(www_ + "/file.bin", source_);
    chmod((www_ + "/file.bin").c_str(), 0644);
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(nginx_.Port(0)) + "/file.bin";
  }
  std::string Output() const { return work_.File("file.bin"); }
  std::string Digest(const std::string& algorithm) const {
    return ToolDigest(algorithm, www_ + "/file.bin");
  }
  ProgramResult Run(const std::string& checksum) {
    return RunTuglineBinary({Url(), "-q", "--checksum", checksum}, work_.Path());
  }

  static constexpr size_t kSize = 3 * 1024 * 1024 + 17;
  NginxServer nginx_;
  std::string www_;
  std::string source_;
  TempDir work_;
};

// A fresh download is verified, or ends in the mismatch with the file kept,
// for either algorithm, in any letter case.
TEST_F(NginxChecksumTest, AFreshDownloadIsCheckedWhole) {
  struct FreshCase {
    std::string algorithm;
    bool right;
    bool upper_case;
  };
  const FreshCase cases[] = {{"sha256", true, false},
                             {"sha256", false, false},
                             {"sha512", true, true},
                             {"sha512", false, false}};
  for (const FreshCase& c : cases) {
    const std::string tag = c.algorithm + (c.right ? " right" : " wrong");
    const std::string actual = Digest(c.algorithm);
    ASSERT_EQ(actual.size(), c.algorithm == "sha256" ? 64u : 128u) << tag;
    const std::string expected = c.right ? actual : Wrong(actual);
    std::string typed = c.algorithm + ":" + expected;
    if (c.upper_case)
      for (char& letter : typed) letter = static_cast<char>(std::toupper(letter));

    ProgramResult result = Run(typed);

    const std::string end =
        c.right ? VerifiedLine(c.algorithm, actual)
                : MismatchLines(c.algorithm, expected, "--checksum", actual, "file.bin");
    EXPECT_TRUE(EndsWith(result.Stdout, "\t\t\r\n" + end)) << tag << "\n" << result.Stdout;
    EXPECT_EQ(result.ExitStatus, c.right ? 0 : 1) << tag;
    EXPECT_TRUE(SameBytes(source_, ReadFile(Output()))) << tag;
    std::remove(Output().c_str());
  }
}

// The prefix already in the file counts: a right one is verified with the
// rest, a corrupted one is the mismatch, and its bytes stay.
TEST_F(NginxChecksumTest, AResumedFileIsCheckedWithItsPrefix) {
  const std::string actual = Digest("sha256");
  for (bool corrupted : {false, true}) {
    const std::string tag = corrupted ? "corrupted prefix" : "right prefix";
    std::string prefix = source_.substr(0, kSize / 3);
    if (corrupted) prefix[1000] = static_cast<char>(prefix[1000] ^ 0x55);
    WriteFile(Output(), prefix);
    const std::string held = prefix + source_.substr(prefix.size());

    ProgramResult result = Run("sha256:" + actual);

    EXPECT_NE(result.Stdout.find("\nRange: bytes=" + std::to_string(prefix.size()) + "-\n"),
              std::string::npos)
        << tag;
    const std::string end = corrupted ? MismatchLines("sha256", actual, "--checksum",
                                                      ToolDigestOf("sha256", held), "file.bin")
                                      : VerifiedLine("sha256", actual);
    EXPECT_TRUE(EndsWith(result.Stdout, "\t\t\r\n" + end)) << tag << "\n" << result.Stdout;
    EXPECT_EQ(result.ExitStatus, corrupted ? 1 : 0) << tag;
    EXPECT_TRUE(SameBytes(held, ReadFile(Output()))) << tag;
    std::remove(Output().c_str());
  }
}

// A file that holds the whole resource is verified from the 416, without a
// byte of body: by its digest when it has no record, and by its record
// with its digest when it has one. A digest that does not match leaves a
// file without record to the 416's report, and is the mismatch for a file
// that its record shows whole.
TEST_F(NginxChecksumTest, ACompleteFileIsVerifiedWithoutADownload) {
  const std::string actual = Digest("sha512");
  const std::string error_416 = "HTTP Error: 416 Requested Range Not Satisfiable\n";
  for (bool recorded : {false, true}) {
    for (bool right : {true, false}) {
      const std::string tag =
          std::string(recorded ? "recorded" : "no record") + (right ? ", right" : ", wrong");
      if (recorded) {
        ASSERT_EQ(RunTuglineBinary({Url(), "-q"}, work_.Path()).ExitStatus, 0) << tag;
        if (!HasAttribute(Output(), "user.tugline.length")) {
          if (UnderCi()) FAIL() << work_.Path() << " keeps no user attributes (CI)";
          std::remove(Output().c_str());
          continue;
        }
      } else {
        WriteFile(Output(), source_);
      }
      const std::string expected = right ? actual : Wrong(actual);

      ProgramResult result = Run("sha512:" + expected);

      const std::string& console = result.Stdout;
      EXPECT_EQ(console.find("Progress:"), std::string::npos) << tag << "\n" << console;
      if (right) {
        EXPECT_TRUE(EndsWith(console,
                             "\n\nThe file is already complete\n" + VerifiedLine("sha512", actual)))
            << tag << "\n"
            << console;
      } else if (recorded) {
        EXPECT_TRUE(EndsWith(
            console, "\n\n" + MismatchLines("sha512", expected, "--checksum", actual, "file.bin")))
            << tag << "\n"
            << console;
      } else {
        EXPECT_NE(console.find("\n" + error_416), std::string::npos) << tag << "\n" << console;
        EXPECT_EQ(console.find("checksum"), std::string::npos) << tag << "\n" << console;
      }
      EXPECT_EQ(result.ExitStatus, right ? 0 : 1) << tag;
      EXPECT_TRUE(SameBytes(source_, ReadFile(Output()))) << tag;
      std::remove(Output().c_str());
    }
  }
}

// What follows the header block: the body's lines and the run's end,
// without the rates that depend on the clock.
std::string AfterHead(const std::string& console) {
  size_t at = console.rfind("\n>");
  at = at == std::string::npos ? std::string::npos : console.find("\n\n", at + 1);
  return WithoutRates(at == std::string::npos ? console : console.substr(at + 2));
}

const char kBody[] = "0123456789";

// A server's digests of the whole file are checked with or without
// --checksum: a match changes nothing on the console, a mismatch is the
// error that names the server's digest, and digests that name other bytes
// (a Content-Digest of a coded body or of a 206) or an unknown algorithm
// are passed over. A build without OpenSSL leaves them all unchecked.
TEST(ServerDigestTest, TheDigestsAServerNamesAreChecked) {
  const std::string whole256 = ToolDigestOf("sha256", kBody);
  const std::string whole512 = ToolDigestOf("sha512", kBody);
  ASSERT_EQ(whole256.size(), 64u);
  ASSERT_EQ(whole512.size(), 128u);
  // The byte sequences of sha-256 and sha-512 of "0123456789", and those of
  // other bytes.
  const std::string right256 = "sha-256=:hNiYd/DUBB77a/kaFvAkjy/Vc+avBcGflr7bn4gveII=:";
  const std::string wrong256 = "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:";
  // The right one with its first letter in upper case: other bytes.
  const std::string recased256 = "sha-256=:HNiYd/DUBB77a/kaFvAkjy/Vc+avBcGflr7bn4gveII=:";
  const std::string recased256_hex =
      "1cd89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";
  const std::string wrong256_hex =
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string wrong512 =
      "sha-512=:3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/"
      "uu9RU1EI2Q86A4qmslPpUyknw==:";
  const std::string wrong512_hex =
      "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
      "eebbd454d4423643ce80e2a9ac94fa54ca49f";
  const std::string repr = "the server's Repr-Digest";
  const std::string content = "the server's Content-Digest";
  struct DigestCase {
    const char* name;
    std::string prefix;  // in the file before the run
    std::vector<std::string> digest_lines;
    std::string checksum;  // --checksum's value, if any
    std::string end;       // what the console ends with; "" for as without a digest
    int exit_status;
  };
  const std::string ok = "HTTP/1.1 200 OK";
  const std::vector<DigestCase> cases = {
      {"right Repr-Digest", "", {"Repr-Digest: " + right256}, "", "", 0},
      {"wrong Repr-Digest",
       "",
       {"Repr-Digest: " + wrong256},
       "",
       MismatchLines("sha256", wrong256_hex, repr, whole256, "out.bin"),
       1},
      {"Repr-Digest in other letter case",
       "",
       {"Repr-Digest: " + recased256},
       "",
       MismatchLines("sha256", recased256_hex, repr, whole256, "out.bin"),
       1},
      {"wrong sha-512 beside a right sha-256",
       "",
       {"Repr-Digest: " + right256 + ", " + wrong512},
       "",
       MismatchLines("sha512", wrong512_hex, repr, whole512, "out.bin"),
       1},
      {"unknown algorithm",
       "",
       {"Repr-Digest: md5=:eB5eJF1ptWaXm4bijSPyxw==:, sha=:AA==:"},
       "",
       "",
       0},
      {"right Content-Digest", "", {"Content-Digest: " + right256}, "", "", 0},
      {"wrong Content-Digest",
       "",
       {"Content-Digest: " + wrong256},
       "",
       MismatchLines("sha256", wrong256_hex, content, whole256, "out.bin"),
       1},
      {"wrong Content-Digest of a coded body",
       "",
       {"Content-Encoding: br", "Content-Digest: " + wrong256},
       "",
       "",
       0},
      {"right Repr-Digest and --checksum",
       "",
       {"Repr-Digest: " + right256},
       "sha512:" + whole512,
       VerifiedLine("sha512", whole512),
       0},
      {"wrong Repr-Digest and a right --checksum",
       "",
       {"Repr-Digest: " + wrong256},
       "sha256:" + whole256,
       MismatchLines("sha256", wrong256_hex, repr, whole256, "out.bin"),
       1},
      {"206 with the whole file's Repr-Digest", "01234", {"Repr-Digest: " + right256}, "", "", 0},
      {"206 with a wrong Repr-Digest",
       "01234",
       {"Repr-Digest: " + wrong256},
       "",
       MismatchLines("sha256", wrong256_hex, repr, whole256, "out.bin"),
       1},
      {"206 with a Content-Digest of other bytes",
       "01234",
       {"Content-Digest: " + wrong256},
       "",
       "",
       0},
  };
  for (const DigestCase& c : cases) {
    if (!kDigestBuiltIn && !c.checksum.empty()) continue;
    const std::string end = kDigestBuiltIn ? c.end : "";
    const int exit_status = kDigestBuiltIn ? c.exit_status : 0;
    const bool resumed = !c.prefix.empty();
    std::vector<std::string> head = {resumed ? "HTTP/1.1 206 Partial Content" : ok};
    if (resumed) head.push_back("Content-Range: bytes 5-9/10");
    const std::string body = std::string(kBody).substr(c.prefix.size());
    head.push_back("Content-Length: " + std::to_string(body.size()));
    std::vector<std::string> plain_head = head;
    head.insert(head.end(), c.digest_lines.begin(), c.digest_lines.end());
    ScriptedServer server(
        {Script().Send(HttpAnswer(plain_head, body)), Script().Send(HttpAnswer(head, body))});
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/f";
    std::vector<std::string> arguments = {url, "-q", "-o", "out.bin"};
    std::vector<std::string> plain_arguments = arguments;
    if (!c.checksum.empty()) arguments.insert(arguments.end(), {"--checksum", c.checksum});
    TempDir dir;
    if (resumed) WriteFile(dir.File("out.bin"), c.prefix);
    ProgramResult plain = RunTuglineBinary(plain_arguments, dir.Path());
    // The prefix again, as the first run found it: without a record.
    std::remove(dir.File("out.bin").c_str());
    WriteFile(dir.File("out.bin"), c.prefix);

    ProgramResult result = RunTuglineBinary(arguments, dir.Path());

    ASSERT_EQ(plain.ExitStatus, 0) << c.name << "\n" << plain.Stdout;
    EXPECT_EQ(AfterHead(result.Stdout), AfterHead(plain.Stdout) + end) << c.name;
    EXPECT_EQ(result.ExitStatus, exit_status) << c.name;
    EXPECT_EQ(ReadFile(dir.File("out.bin")), kBody) << c.name;
  }
}

// A server that ignores ranges answers a resume of a file that is whole
// already with the whole file again: with a --checksum that the file as it
// stands matches, nothing is downloaded and the run ends as complete; with
// one it does not match, the answer is reported as it always was.
TEST(ServerDigestTest, AWholeFileOfTheChecksumNeedsNoRangesOfTheServer) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "this build computes no digest";
  const std::string digest = ToolDigestOf("sha256", kBody);
  ASSERT_EQ(digest.size(), 64u);
  for (bool right : {true, false}) {
    const std::string tag = right ? "right" : "wrong";
    ScriptedServer server(
        Script().Send(HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 10"}, kBody)));
    TempDir dir;
    WriteFile(dir.File("out.bin"), kBody);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/f";
    const std::string expected = right ? digest : Wrong(digest);

    ProgramResult result = RunTuglineBinary(
        {url, "-q", "-o", "out.bin", "--checksum", "sha256:" + expected}, dir.Path());

    server.Stop();
    ASSERT_EQ(server.Requests().size(), 1u) << tag;
    EXPECT_NE(server.Requests()[0].find("\r\nRange: bytes=10-\r\n"), std::string::npos) << tag;
    if (right) {
      EXPECT_TRUE(EndsWith(result.Stdout,
                           "\n\nThe file is already complete\n" + VerifiedLine("sha256", digest)))
          << result.Stdout;
    } else {
      EXPECT_TRUE(EndsWith(result.Stdout,
                           "\n\nCould not resume transfer\n"
                           "The server answered 200 to a range request\n"))
          << result.Stdout;
    }
    EXPECT_EQ(result.Stdout.find("Progress:"), std::string::npos) << tag << "\n" << result.Stdout;
    EXPECT_EQ(result.ExitStatus, right ? 0 : 1) << tag;
    EXPECT_EQ(ReadFile(dir.File("out.bin")), kBody) << tag;
  }
}

// With -o - nothing is read back, so a server's digest goes unchecked, also
// when standard output is a file that could be read.
TEST(ServerDigestTest, TheBodyOnStandardOutputIsNotChecked) {
  const std::string wrong = "sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:";
  ScriptedServer server(Script().Send(
      HttpAnswer({"HTTP/1.1 200 OK", "Content-Length: 10", "Repr-Digest: " + wrong}, kBody)));
  TempDir dir;
  const int out = open(dir.File("out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(out, 0);
  ChildOptions options;
  options.StdoutFd = out;
  ChildProcess run(TuglineBinary(),
                   {"http://127.0.0.1:" + std::to_string(server.Port()) + "/f", "-q", "-o", "-"},
                   dir.Path(), options);
  ProgramResult result = run.Wait(kProgramTimeLimitMs);
  close(out);
  server.Stop();
  EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
  EXPECT_EQ(result.Stderr.find("checksum"), std::string::npos) << result.Stderr;
  EXPECT_EQ(ReadFile(dir.File("out.bin")), kBody);
}

}  // namespace
