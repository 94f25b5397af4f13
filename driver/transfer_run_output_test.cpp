// Whole runs of the tugline binary against a private nginx for the ways the
// body leaves the program: "-o -" to standard output (a pipe, a regular
// file, a pipe whose reader left) with the console on standard error, and
// "--limit-rate". Without nginx these tests are skipped, under CI they fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/compare.h"
#include "testing/file_attributes.h"
#include "testing/nginx_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

const char kServerBlock[] = "root {dir}/www;";

// The progress lines a body of size bytes shows: one per KiB and one at the
// size, or only that one with -q.
size_t ProgressLineCount(size_t size, bool quiet) {
  if (quiet) return 1;
  return size / 1024 + (size % 1024 != 0 ? 1 : 0);
}

bool FolderIsEmpty(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_empty(path, error);
}

class OutputTransferTest : public testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    www_ = nginx_.MakeFolder("www");
    ASSERT_TRUE(nginx_.Start({kServerBlock})) << nginx_.Error();
  }

  std::string Serve(const std::string& name, size_t size) {
    std::string bytes = PatternBytes(size);
    std::string file = www_ + "/" + name;
    WriteFile(file, bytes);
    chmod(file.c_str(), 0644);
    return bytes;
  }

  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(nginx_.Port(0)) + "/" + name;
  }

  // Runs tugline with its standard output on fd, which the test keeps.
  ProgramResult RunWithStdout(const std::vector<std::string>& arguments, int fd) {
    ChildOptions options;
    options.StdoutFd = fd;
    ChildProcess run(TuglineBinary(), arguments, work_.Path(), options);
    return run.Wait(kProgramTimeLimitMs);
  }

  NginxServer nginx_;
  std::string www_;
  TempDir work_;
};

// Into a pipe the body comes byte for byte, by splice or by copy, and every
// console line goes to standard error, as it would go to standard output
// for a file: no file is made and no Range is asked for.
TEST_F(OutputTransferTest, DashOSendsTheBodyToAPipeAndTheConsoleToStandardError) {
  struct Case {
    size_t size;
    bool quiet;
  };
  const Case cases[] = {{5000, false}, {3 << 20, false}, {3 << 20, true}, {1, true}};
  for (const Case& c : cases) {
    const std::string name = "piped-" + std::to_string(c.size) + ".bin";
    const std::string tag = name + (c.quiet ? " -q" : "");
    const std::string source = Serve(name, c.size);
    std::vector<std::string> arguments = {Url(name), "-o", "-"};
    if (c.quiet) arguments.push_back("-q");

    ProgramResult result = RunTuglineBinary(arguments, work_.Path());

    EXPECT_EQ(result.ExitStatus, 0) << tag << "\n" << result.Stderr;
    EXPECT_TRUE(SameBytes(source, result.Stdout)) << tag;
    const std::string& console = result.Stderr;
    EXPECT_EQ(console.rfind("Tugline 0.20 - resumable HTTP/1.1 downloads", 0), 0u) << tag;
    EXPECT_NE(console.find("\nGetting " + Url(name) + "\n"), std::string::npos) << tag;
    EXPECT_NE(console.find(">HTTP/1.1 200 OK\n"), std::string::npos) << tag;
    EXPECT_EQ(console.find("Range:"), std::string::npos) << tag;
    EXPECT_EQ(CountOf(console, "Progress: "), ProgressLineCount(c.size, c.quiet)) << tag;
    const std::string size = std::to_string(c.size);
    EXPECT_NE(console.find("Progress: " + size + "/" + size + " bytes 100.00%"), std::string::npos)
        << tag;
    EXPECT_TRUE(EndsWith(console, "\t\t\r\n")) << tag;
    EXPECT_TRUE(FolderIsEmpty(work_.Path())) << tag;
  }
}

// Standard output redirected to a file that already holds bytes (opened
// for appending, as a shell's >> does, or truncated, as > does) is not
// resumed and gets no record of the origin: the next run asks for the
// whole body again.
TEST_F(OutputTransferTest, DashOIntoARegularFileNeitherResumesNorRecords) {
  const std::string source = Serve("kept.bin", 300000);
  struct Case {
    const char* tag;
    int flags;
    std::string expected;
  };
  const Case cases[] = {
      {">>", O_APPEND, "earlier\n" + source + source},
      {">", O_TRUNC, source},
  };
  for (const Case& c : cases) {
    const std::string path = work_.File("redirected.txt");
    WriteFile(path, "earlier\n");
    for (int run = 0; run < 2; ++run) {
      int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | c.flags);
      ASSERT_GE(fd, 0) << c.tag;
      ProgramResult result = RunWithStdout({Url("kept.bin"), "-o", "-"}, fd);
      close(fd);
      EXPECT_EQ(result.ExitStatus, 0) << c.tag << " run " << run << "\n" << result.Stderr;
      EXPECT_EQ(result.Stderr.find("Range:"), std::string::npos) << c.tag << " run " << run;
    }
    EXPECT_TRUE(SameBytes(c.expected, ReadFile(path))) << c.tag;
    if (UserAttributesWork(work_.Path())) {
      EXPECT_TRUE(UserAttributeNames(path).empty()) << c.tag;
    } else if (UnderCi()) {
      ADD_FAILURE() << "user attributes are required under CI";
    }
    std::remove(path.c_str());
  }
}

// SIGPIPE is ignored: a reader that left makes the body's write fail, which
// is reported with standard output named as such.
TEST_F(OutputTransferTest, AReaderThatLeftIsAWriteErrorOfStandardOutput) {
  Serve("left.bin", 1 << 20);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  ProgramResult result = RunWithStdout({Url("left.bin"), "-o", "-"}, ends[1]);
  close(ends[1]);
  EXPECT_EQ(result.Signal, 0);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_TRUE(EndsWith(result.Stderr, "\nError: unable to write file standard output\n"))
      << result.Stderr;
  EXPECT_TRUE(FolderIsEmpty(work_.Path()));
}

// Not a timed test: a body that comes no faster than the rate takes at
// least its size over the rate, less the first second's allowance. Every
// byte and every progress line are those of an unlimited run.
TEST_F(OutputTransferTest, LimitRateReadsTheBodyNoFasterThanTheRate) {
  struct Case {
    const char* rate;
    int64_t bytes_per_second;
    size_t size;
    bool to_standard_output;
    bool connections;  // with --connections 4, which the limit keeps to one
  };
  const Case cases[] = {
      {"256k", 256 * 1024, 768 * 1024, false, false},
      {"131072", 128 * 1024, 384 * 1024, true, false},
      {"256k", 256 * 1024, 768 * 1024, false, true},
  };
  for (const Case& c : cases) {
    const std::string tag = std::string(c.rate) + (c.to_standard_output ? " -o -" : "") +
                            (c.connections ? " --connections 4" : "");
    const std::string source = Serve("limited.bin", c.size);
    std::vector<std::string> arguments = {Url("limited.bin"), "--limit-rate", c.rate};
    if (c.to_standard_output) arguments.insert(arguments.end(), {"-o", "-"});
    if (c.connections) arguments.insert(arguments.end(), {"--connections", "4"});

    const auto start = std::chrono::steady_clock::now();
    ProgramResult result = RunTuglineBinary(arguments, work_.Path());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(result.ExitStatus, 0) << tag << "\n" << result.Stdout << result.Stderr;
    const std::string& console = c.to_standard_output ? result.Stderr : result.Stdout;
    const std::string body =
        c.to_standard_output ? result.Stdout : ReadFile(work_.File("limited.bin"));
    EXPECT_TRUE(SameBytes(source, body)) << tag;
    EXPECT_EQ(CountOf(console, "Progress: "), ProgressLineCount(c.size, false)) << tag;
    const double least = static_cast<double>(c.size) / static_cast<double>(c.bytes_per_second) - 1;
    EXPECT_GE(seconds, least) << tag;
    EXPECT_EQ(CountOf(console, " open: bytes "), 0u) << tag;
    std::remove(work_.File("limited.bin").c_str());
  }
}

// The wait for the allowance is no busy loop and no deaf one: a stop
// signal ends it as it ends a wait on the network, keeping what came.
TEST_F(OutputTransferTest, AStopSignalEndsTheWaitForTheRate) {
  const std::string source = Serve("slow.bin", 100000);
  ChildProcess run(TuglineBinary(), {Url("slow.bin"), "--limit-rate", "1000"}, work_.Path());
  ASSERT_TRUE(WaitForFileSize(work_.File("slow.bin"), 2048, kProgramTimeLimitMs));
  ASSERT_EQ(kill(run.Pid(), SIGINT), 0);
  ProgramResult result = run.Wait(3000);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_TRUE(EndsWith(result.Stdout, "\nError: transfer interrupted\n")) << result.Stdout;
  const std::string kept = ReadFile(work_.File("slow.bin"));
  EXPECT_GE(kept.size(), 2048u);
  EXPECT_LT(kept.size(), source.size());
  EXPECT_TRUE(SameBytes(source.substr(0, kept.size()), kept));
}

}  // namespace
