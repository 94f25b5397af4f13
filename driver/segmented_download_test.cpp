// Whole runs of the tugline binary with --connections: against a private
// nginx that limits the rate of each connection, so that segments run side
// by side and a cut lands in the middle of several; and against scripted
// servers for answers nginx does not give.
#include "driver/segmented_download.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/compare.h"
#include "testing/fault_relay.h"
#include "testing/file_attributes.h"
#include "testing/file_size_limit.h"
#include "testing/nginx_server.h"
#include "testing/pseudo_terminal.h"
#include "testing/range_server.h"
#include "testing/run_program.h"
#include "testing/scripted_server.h"
#include "testing/signed_links.h"
#include "testing/temp_dir.h"
#include "testing/under_ci.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kFileSize = 8 * kMiB;

std::vector<std::string> SideFiles(const std::string& dir) {
  return SideFileNames(dir, "file.bin");
}

// What a cut left in dir holds only bytes of source: the output file is a
// prefix of it, and every side file holds source's bytes from the offset
// its name gives, within the range its record names.
void ExpectOnlyBytesOf(const std::string& source, const std::string& dir,
                       const std::string& context) {
  const std::string held = ReadFile(dir + "/file.bin");
  EXPECT_TRUE(held.size() <= source.size() && source.compare(0, held.size(), held) == 0)
      << context << ": the output file, " << held.size() << " bytes, is no prefix";
  for (const std::string& name : SideFiles(dir)) {
    const std::string path = dir + "/" + name;
    const size_t first = std::stoul(name.substr(name.rfind('-') + 1));
    const std::string part = ReadFile(path);
    EXPECT_TRUE(first + part.size() <= source.size() &&
                source.compare(first, part.size(), part) == 0)
        << context << ": " << name << " holds other bytes";
    const std::string range = Attribute(path, "user.tugline.range");
    const size_t dash = range.find('-');
    ASSERT_NE(dash, std::string::npos) << context << ": " << name << " range \"" << range << "\"";
    const size_t last = std::stoul(range.substr(dash + 1));
    EXPECT_EQ(std::stoul(range.substr(0, dash)), first) << context << ": " << name;
    EXPECT_TRUE(last < source.size() && first + part.size() <= last + 1)
        << context << ": " << name << " range " << range << ", " << part.size() << " bytes";
  }
}

// Copies the output file and its side files from one folder into another,
// with the attributes that carry their records.
void CopyDownloadState(const std::string& from, const std::string& to) {
  std::vector<std::string> names = SideFiles(from);
  if (FileExists(from + "/file.bin")) names.push_back("file.bin");
  for (const std::string& name : names) {
    std::error_code failure;
    std::filesystem::copy_file(from + "/" + name, to + "/" + name, failure);
    EXPECT_FALSE(failure) << name << ": " << failure.message();
    for (const std::string& attribute : UserAttributeNames(from + "/" + name)) {
      EXPECT_TRUE(SetAttribute(to + "/" + name, attribute, Attribute(from + "/" + name, attribute)))
          << name << " " << attribute;
    }
  }
}

// The run's console on a terminal, where a failed socket names its reason
// in the closing line.
ProgramResult RunOnTerminal(const std::vector<std::string>& arguments, const std::string& dir) {
  PseudoTerminal terminal;
  ProgramResult result;
  result.Stdout = "(no pseudo terminal)";
  if (!terminal.Ok()) return result;
  ChildOptions options;
  options.StdoutFd = terminal.TerminalFd();
  ChildProcess child(TuglineBinary(), arguments, dir, options);
  result = child.Wait(kProgramTimeLimitMs);
  result.Stdout = terminal.TakeAllWritten();
  return result;
}

// The text's last line, without its line end.
std::string LastLine(const std::string& text) {
  const std::string lines = EndsWith(text, "\n") ? text.substr(0, text.size() - 1) : text;
  return lines.substr(lines.rfind('\n') + 1);
}

class SegmentedNginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NginxServer::FindBinary().empty()) SKIP_OR_FAIL_UNDER_CI("nginx is not installed");
    if (!UserAttributesWork(work_.Path())) {
      if (UnderCi()) FAIL() << work_.Path() << " keeps no user attributes (CI)";
      GTEST_SKIP() << work_.Path() << " keeps no user attributes";
    }
    www_ = nginx_.MakeFolder("www");
    WriteFile(www_ + "/file.bin", PatternBytes(kFileSize));
    // An older file than the last second gets a strong ETag everywhere.
    ASSERT_TRUE(nginx_.Start({"root {dir}/www; limit_rate 4m;",
                              "root {dir}/www; limit_rate 4m; max_ranges 0;",
                              "root {dir}/www; limit_rate 4m; keepalive_requests 1;"}))
        << nginx_.Error();
  }

  std::string Url(size_t block = 0) const {
    return "http://127.0.0.1:" + std::to_string(nginx_.Port(block)) + "/file.bin";
  }
  std::string Output() const { return work_.File("file.bin"); }

  // A run with connections (1: without the option) cut by a signal after
  // milliseconds: SIGKILL, after which only the bytes of its syncs count,
  // or SIGINT, after which every byte it wrote is committed.
  void RunAndKill(int connections, int milliseconds, int signal = SIGKILL) {
    std::vector<std::string> arguments = {Url(), "-q"};
    if (connections > 1) arguments = {Url(), "-q", "--connections", std::to_string(connections)};
    ChildProcess child(TuglineBinary(), arguments, work_.Path());
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    kill(child.Pid(), signal);
    child.Wait(kProgramTimeLimitMs);
  }

  // The output file and its side files.
  void RemoveDownload() const {
    std::remove(Output().c_str());
    for (const std::string& name : SideFiles(work_.Path())) std::remove(work_.File(name).c_str());
  }

  TempDir work_;
  NginxServer nginx_;
  std::string www_;
};

TEST_F(SegmentedNginxTest, GivesTheSameBytesWithAnyNumberOfConnections) {
  for (int connections : {2, 4, 8}) {
    std::remove(Output().c_str());
    ProgramResult run =
        RunTuglineBinary({Url(), "--connections", std::to_string(connections)}, work_.Path());
    EXPECT_EQ(run.ExitStatus, 0) << connections << "\n" << run.Stdout;
    EXPECT_TRUE(ReadFile(Output()) == PatternBytes(kFileSize)) << connections;
    EXPECT_GE(CountOf(run.Stdout, " open: bytes "), static_cast<size_t>(connections - 1))
        << connections << "\n"
        << run.Stdout;
    EXPECT_EQ(CountOf(run.Stdout, "Getting "), 1u) << connections;
    EXPECT_NE(run.Stdout.find("Progress: 8388608/8388608 bytes 100.00%"), std::string::npos)
        << connections;
    EXPECT_TRUE(SideFiles(work_.Path()).empty()) << connections;
  }
}

constexpr int kCuts = 30;
// Resumptions of earlier cuts that run while the next cuts are made: one
// without --connections takes up to two seconds, a cut a fraction of one.
constexpr size_t kResumingAtOnce = 8;

// The two resumptions of one cut's state, each in a folder of its own: one
// with --connections 4, one without the option.
struct Resumption {
  std::string Cut;  // which cut, for the messages
  TempDir Segmented;
  TempDir Plain;
  std::unique_ptr<ChildProcess> SegmentedRun;
  std::unique_ptr<ChildProcess> PlainRun;
};

std::unique_ptr<Resumption> StartResumptions(const std::string& url, const std::string& state,
                                             const std::string& cut) {
  auto resumption = std::make_unique<Resumption>();
  resumption->Cut = cut;
  CopyDownloadState(state, resumption->Segmented.Path());
  CopyDownloadState(state, resumption->Plain.Path());
  resumption->SegmentedRun = std::make_unique<ChildProcess>(
      TuglineBinary(), std::vector<std::string>{url, "-q", "--connections", "4"},
      resumption->Segmented.Path());
  resumption->PlainRun = std::make_unique<ChildProcess>(
      TuglineBinary(), std::vector<std::string>{url, "-q"}, resumption->Plain.Path());
  return resumption;
}

// Both end with the whole source and no side file: the run with
// --connections takes up or removes every one, the run without appends
// none and removes them all once the file is whole, as it holds their bytes.
void FinishResumptions(Resumption& resumption, const std::string& source) {
  const std::string& cut = resumption.Cut;
  ProgramResult segmented = resumption.SegmentedRun->Wait(kProgramTimeLimitMs);
  EXPECT_EQ(segmented.ExitStatus, 0) << cut << ", --connections 4\n" << segmented.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(resumption.Segmented.File("file.bin"))))
      << cut << ", --connections 4";
  EXPECT_TRUE(SideFiles(resumption.Segmented.Path()).empty()) << cut << ", --connections 4";
  ProgramResult plain = resumption.PlainRun->Wait(kProgramTimeLimitMs);
  EXPECT_EQ(plain.ExitStatus, 0) << cut << ", one connection\n" << plain.Stdout;
  EXPECT_TRUE(SameBytes(source, ReadFile(resumption.Plain.File("file.bin"))))
      << cut << ", one connection";
  EXPECT_TRUE(SideFiles(resumption.Plain.Path()).empty()) << cut << ", one connection";
}

unsigned CutSeed() {
  const char* text = std::getenv("TUGLINE_SOAK_SEED");
  return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                         : std::random_device()();
}

// One cut: of a fresh run with 2, 4 or 8 connections, or of a run that
// resumes the cut before, with as many or without the option (Connections
// 1).
struct Cut {
  bool Resumed = false;
  int Connections = 2;
  int Milliseconds = 0;

  std::string Text() const {
    return std::string(Resumed ? "a resumed run" : "a fresh run") +
           (Connections > 1 ? " with --connections " + std::to_string(Connections)
                            : " without --connections") +
           " cut after " + std::to_string(Milliseconds) + " ms";
  }
};

Cut RandomCut(std::mt19937& random, bool may_resume) {
  Cut cut;
  cut.Resumed = may_resume && random() % 3 == 0;
  cut.Connections = cut.Resumed ? std::vector<int>{1, 2, 4, 8}[random() % 4]
                                : std::vector<int>{2, 4, 8}[random() % 3];
  // A fresh run of c connections takes about 2000 / c ms for the whole
  // file, a resumed one less; most cuts land while segments run.
  const int span = (cut.Resumed ? 1000 : 1800) / cut.Connections;
  cut.Milliseconds = 20 + static_cast<int>(random() % span);
  return cut;
}

// Thirty cuts by SIGKILL at random moments, of fresh runs and of runs that
// resumed the cut before. After each the folder holds only bytes of the
// source, and copies of it resume with --connections 4 and without the
// option (side by side with the cuts that follow) to the source byte for
// byte. TUGLINE_SOAK_SEED replays a seed.
TEST_F(SegmentedNginxTest, ResumesThirtyRandomCutsWithAndWithoutConnections) {
  const unsigned seed = CutSeed();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  const std::string source = PatternBytes(kFileSize);
  std::deque<std::unique_ptr<Resumption>> resuming;
  for (int number = 0; number < kCuts; ++number) {
    const int64_t held = FileSize(Output());
    const Cut cut = RandomCut(random, held > 0 && held < static_cast<int64_t>(kFileSize));
    if (!cut.Resumed) RemoveDownload();
    RunAndKill(cut.Connections, cut.Milliseconds);
    const std::string context =
        "seed " + std::to_string(seed) + " cut " + std::to_string(number) + ": " + cut.Text();
    ExpectOnlyBytesOf(source, work_.Path(), context);
    resuming.push_back(StartResumptions(Url(), work_.Path(), context));
    if (resuming.size() == kResumingAtOnce) {
      FinishResumptions(*resuming.front(), source);
      resuming.pop_front();
    }
  }
  for (auto& resumption : resuming) FinishResumptions(*resumption, source);
}

// 8 MiB in pieces of 1 MiB over 2 connections: a connection that read its
// answer to the end asks for its next piece on the same connection, so only
// the probe and the first connection's second one open; a server that closes
// every connection after one answer gets a new connection for each piece,
// and the file is the same.
TEST_F(SegmentedNginxTest, AsksOnTheSameConnectionUnlessTheServerClosesIt) {
  struct Case {
    size_t Block;
    const char* Name;
    size_t Opened;
  };
  for (const Case& c : {Case{0, "kept connections", 2}, Case{2, "one answer per connection", 7}}) {
    std::remove(Output().c_str());
    ProgramResult run = RunTuglineBinary({Url(c.Block), "--connections", "2"}, work_.Path());
    EXPECT_EQ(run.ExitStatus, 0) << c.Name << "\n" << run.Stdout;
    EXPECT_TRUE(ReadFile(Output()) == PatternBytes(kFileSize)) << c.Name;
    EXPECT_EQ(CountOf(run.Stdout, " open: bytes "), c.Opened) << c.Name << "\n" << run.Stdout;
    EXPECT_TRUE(SideFiles(work_.Path()).empty()) << c.Name;
  }
}

// A new version between the cut and the resumption: refused, and the file
// still holds only bytes of the first version.
TEST_F(SegmentedNginxTest, RefusesAReplacedResourceAndSplicesNothing) {
  RunAndKill(4, 300, SIGINT);
  WriteFile(www_ + "/file.bin", PatternBytes(kFileSize + 1, 7));
  ProgramResult run = RunTuglineBinary({Url(), "--connections", "4"}, work_.Path());
  EXPECT_EQ(run.ExitStatus, 1) << run.Stdout;
  EXPECT_NE(run.Stdout.find("Could not resume transfer"), std::string::npos) << run.Stdout;
  const std::string held = ReadFile(Output());
  EXPECT_TRUE(PatternBytes(kFileSize).compare(0, held.size(), held) == 0) << held.size();
}

TEST_F(SegmentedNginxTest, TakesOneConnectionFromAServerWithoutRanges) {
  ProgramResult run = RunTuglineBinary({Url(1), "--connections", "4"}, work_.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
  // The probe's answer comes while the first connection reads: its line
  // may follow a progress line.
  EXPECT_EQ(CountOf(run.Stdout, "One connection: a range request did not prove the same version\n"),
            1u)
      << run.Stdout;
  EXPECT_EQ(CountOf(run.Stdout, " open: bytes "), 0u);
  EXPECT_TRUE(ReadFile(Output()) == PatternBytes(kFileSize));
  EXPECT_TRUE(SideFiles(work_.Path()).empty());
}

// The file system refuses bytes part-way (a full disk): the run says so,
// what it kept is a prefix, and a later run completes it.
TEST_F(SegmentedNginxTest, KeepsAPrefixOnAFullDiskAndCompletesLater) {
  {
    FileSizeLimit limit(3 * kMiB);
    ASSERT_TRUE(limit.Ok());
    ProgramResult run = RunTuglineBinary({Url(), "--connections", "2"}, work_.Path());
    EXPECT_EQ(run.ExitStatus, 1) << run.Stdout;
    EXPECT_NE(run.Stdout.find("Error: unable to write file file.bin"), std::string::npos)
        << run.Stdout;
  }
  const std::string held = ReadFile(Output());
  EXPECT_TRUE(PatternBytes(kFileSize).compare(0, held.size(), held) == 0) << held.size();
  ProgramResult run = RunTuglineBinary({Url(), "--connections", "2"}, work_.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
  EXPECT_TRUE(ReadFile(Output()) == PatternBytes(kFileSize));
}

std::string RelayUrl(const FaultRelay& relay) {
  return "http://127.0.0.1:" + std::to_string(relay.Port()) + "/file.bin";
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The faults of one connection after another, from the first request on.
std::vector<Fault> Faults(const std::vector<Fault::Kind>& kinds) {
  std::vector<Fault> faults;
  for (Fault::Kind kind : kinds) faults.push_back({kind, 600000});
  return faults;
}

// A connection cut in the middle of its segment (by a FIN, by a reset, by
// a stall that outlasts --timeout) leaves the rest of the segment to the
// connections that work: the first one (whose 200 the run reads), or a
// further one. The run ends whole in its first attempt.
TEST_F(SegmentedNginxTest, GivesTheRestOfACutSegmentToAnotherConnection) {
  struct Case {
    std::vector<Fault::Kind> Cuts;
    const char* Logged;
  };
  const Case cases[] = {
      {{Fault::kCutWithFin}, "cut with FIN"},
      {{Fault::kPass, Fault::kPass, Fault::kCutWithFin}, "cut with FIN"},
      {{Fault::kPass, Fault::kPass, Fault::kCutWithReset}, "cut with reset"},
      {{Fault::kPass, Fault::kPass, Fault::kStall}, "stalled"},
  };
  for (const Case& c : cases) {
    const std::string context =
        c.Logged + std::string(" on connection ") + std::to_string(c.Cuts.size());
    std::remove(Output().c_str());
    FaultRelay relay(nginx_.Port(0), Faults(c.Cuts));
    ProgramResult run =
        RunTuglineBinary({RelayUrl(relay), "--connections", "4", "--timeout", "1"}, work_.Path());
    relay.Stop();
    const std::string log = Joined(relay.Log());
    EXPECT_EQ(run.ExitStatus, 0) << context << "\n" << run.Stdout << log;
    EXPECT_TRUE(ReadFile(Output()) == PatternBytes(kFileSize)) << context;
    EXPECT_TRUE(SideFiles(work_.Path()).empty()) << context;
    EXPECT_EQ(CountOf(log, c.Logged), 1u) << context << "\n" << log;
  }
}

// With --retry, an attempt whose every connection was cut in the middle of
// its segment ends as a cut body does: the next attempt resumes the output
// file and its side files, and the run ends whole.
TEST_F(SegmentedNginxTest, RetriesAnAttemptWhoseConnectionsWereAllCut) {
  struct Case {
    Fault::Kind Cut;
    const char* Logged;
  };
  for (const Case& c :
       {Case{Fault::kCutWithFin, "cut with FIN"}, Case{Fault::kCutWithReset, "cut with reset"},
        Case{Fault::kStall, "stalled"}}) {
    std::remove(Output().c_str());
    FaultRelay relay(nginx_.Port(0), Faults({c.Cut, c.Cut, c.Cut, c.Cut}));
    ProgramResult run = RunTuglineBinary(
        {RelayUrl(relay), "--connections", "4", "--retry", "3", "--timeout", "1"}, work_.Path());
    relay.Stop();
    const std::string log = Joined(relay.Log());
    EXPECT_EQ(run.ExitStatus, 0) << c.Logged << "\n" << run.Stdout << log;
    EXPECT_TRUE(ReadFile(Output()) == PatternBytes(kFileSize)) << c.Logged;
    EXPECT_TRUE(SideFiles(work_.Path()).empty()) << c.Logged;
    EXPECT_EQ(CountOf(run.Stdout, "Retrying in 1 s (attempt 2 of 4)\nGetting "), 1u)
        << c.Logged << "\n"
        << run.Stdout;
    EXPECT_EQ(CountOf(run.Stdout, "Retrying"), 1u) << c.Logged << "\n" << run.Stdout;
  }
}

// When every connection stalls in the middle of its segment, the run runs
// out of --timeout as a stalled body on one connection does: it ends by
// itself with the same closing line and exit status, what it kept are only
// bytes of the resource, and a later run completes the file.
TEST_F(SegmentedNginxTest, EndsStalledSegmentsAsAStalledBodyEnds) {
  ProgramResult one;
  {
    FaultRelay relay(nginx_.Port(0), Faults({Fault::kStall}));
    one = RunOnTerminal({RelayUrl(relay), "-q", "--timeout", "1"}, work_.Path());
  }
  EXPECT_EQ(one.ExitStatus, 1) << one.Stdout;
  EXPECT_EQ(LastLine(one.Stdout), "Error: connection timed out") << one.Stdout;
  std::remove(Output().c_str());
  FaultRelay relay(nginx_.Port(0),
                   Faults({Fault::kStall, Fault::kStall, Fault::kStall, Fault::kStall}));
  ProgramResult run =
      RunOnTerminal({RelayUrl(relay), "-q", "--timeout", "1", "--connections", "4"}, work_.Path());
  relay.Stop();
  const std::string log = Joined(relay.Log());
  EXPECT_FALSE(run.TimedOut) << run.Stdout << log;
  EXPECT_EQ(run.ExitStatus, one.ExitStatus) << run.Stdout << log;
  EXPECT_EQ(LastLine(run.Stdout), LastLine(one.Stdout)) << run.Stdout;
  EXPECT_GE(CountOf(log, "stalled"), 2u) << log;
  EXPECT_LT(FileSize(Output()), static_cast<int64_t>(kFileSize));
  ExpectOnlyBytesOf(PatternBytes(kFileSize), work_.Path(), "after the stalls");
  ProgramResult later = RunTuglineBinary({Url(), "--connections", "4"}, work_.Path());
  EXPECT_EQ(later.ExitStatus, 0) << later.Stdout;
  EXPECT_TRUE(SameBytes(PatternBytes(kFileSize), ReadFile(Output())));
  EXPECT_TRUE(SideFiles(work_.Path()).empty());
}

std::string Head(const std::vector<std::string>& lines) { return HttpAnswer(lines); }

// A 206 of another version on the second segment stops the download: the
// proven bytes stay (the output file a prefix), and nothing of the other
// version is in the file. Another version names another ETag, or the same
// one with another date, as Tornado does for a file it changed. The first
// connection is cut after its segment; the probe asks for the last one.
TEST(SegmentedScriptedTest, StopsAtAnAnswerOfAnotherVersion) {
  TempDir work;
  if (!UserAttributesWork(work.Path())) {
    if (UnderCi()) FAIL() << work.Path() << " keeps no user attributes (CI)";
    GTEST_SKIP() << work.Path() << " keeps no user attributes";
  }
  const std::string date = "Last-Modified: Thu, 01 Jan 2026 10:00:00 GMT";
  const struct {
    const char* name;
    std::vector<std::string> validators;  // of the second segment's answer
  } cases[] = {
      {"another ETag", {"ETag: \"b\"", date}},
      {"the same ETag, another date",
       {"ETag: \"a\"", "Last-Modified: Sun, 01 Feb 2026 10:00:00 GMT"}},
  };
  const std::string body = PatternBytes(3 * kMiB);
  const std::string total = std::to_string(body.size());
  for (const auto& c : cases) {
    std::remove(work.File("file.bin").c_str());
    std::vector<std::string> other = {"HTTP/1.1 206 Partial Content",
                                      "Content-Range: bytes 1048576-2097151/" + total,
                                      "Content-Length: " + std::to_string(kMiB)};
    other.insert(other.end(), c.validators.begin(), c.validators.end());
    ScriptedServer server({
        Script().Send(Head({"HTTP/1.1 200 OK", "ETag: \"a\"", date, "Content-Length: " + total}) +
                      body.substr(0, kMiB)),
        Script().Send(Head({"HTTP/1.1 206 Partial Content", "ETag: \"a\"", date,
                            "Content-Range: bytes 2097152-3145727/" + total,
                            "Content-Length: " + std::to_string(kMiB)}) +
                      body.substr(2 * kMiB, kMiB)),
        Script().Send(Head(other) + std::string(kMiB, 'b')),
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
    ProgramResult run = RunTuglineBinary({url, "--connections", "3"}, work.Path());
    EXPECT_EQ(run.ExitStatus, 1) << c.name << "\n" << run.Stdout;
    EXPECT_NE(run.Stdout.find("Could not resume transfer"), std::string::npos) << c.name << "\n"
                                                                               << run.Stdout;
    // What the output file and the side files kept for the next run is the
    // first version's.
    ExpectOnlyBytesOf(body, work.Path(), std::string("after ") + c.name);
    EXPECT_EQ(server.Requests().size(), 3u) << c.name;
  }
}

// An answer without a validator cannot be proven in parts: one connection,
// and a line that says why.
TEST(SegmentedScriptedTest, TakesOneConnectionWithoutAValidator) {
  TempDir work;
  const std::string body = PatternBytes(3 * kMiB);
  ScriptedServer server(Script().Send(
      Head({"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(body.size())}) + body));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/file.bin";
  ProgramResult run = RunTuglineBinary({url, "--connections", "4"}, work.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
  EXPECT_NE(run.Stdout.find("\n\nOne connection: the answer names no strong validator\n"),
            std::string::npos)
      << run.Stdout;
  EXPECT_TRUE(ReadFile(work.File("file.bin")) == body);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The loopback URL of file.bin on a server's port.
std::string FileUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/file.bin"; }

std::string FileUrl(const ScriptedServer& server) { return FileUrl(server.Port()); }

// A 200 of body under etag, cut after its first `sent` bytes.
std::string WholeAnswer(const std::string& etag, const std::string& body, size_t sent) {
  return Head({"HTTP/1.1 200 OK", "ETag: " + etag,
               "Content-Length: " + std::to_string(body.size())}) +
         body.substr(0, sent);
}

// A 206 of the bytes first..last of body under etag, cut after `sent` of them.
std::string PartAnswer(const std::string& etag, const std::string& body, size_t first, size_t last,
                       size_t sent) {
  return Head({"HTTP/1.1 206 Partial Content", "ETag: " + etag,
               "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                   std::to_string(body.size()),
               "Content-Length: " + std::to_string(last - first + 1)}) +
         body.substr(first, sent);
}

// A server that takes its time to answer keeps the pieces of a quarter of
// each connection's share (2 MiB of 16 MiB over 2), as a request costs it
// more than a round trip: the probe asks for the last of them. The server
// serves one connection at a time, so the first connection reads all of the
// body and takes the probe's piece over before the probe is answered.
TEST(SegmentedScriptedTest, AServerSlowToAnswerKeepsTheLargerPieces) {
  TempDir work;
  if (!UserAttributesWork(work.Path())) {
    if (UnderCi()) FAIL() << work.Path() << " keeps no user attributes (CI)";
    GTEST_SKIP() << work.Path() << " keeps no user attributes";
  }
  const std::string body = PatternBytes(16 * kMiB);
  ScriptedServer server(
      {Script().Pause(50).Send(WholeAnswer("\"abc\"", body, body.size())), Script()});
  ProgramResult run = RunTuglineBinary({FileUrl(server), "-q", "--connections", "2"}, work.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
  EXPECT_TRUE(SameBytes(body, ReadFile(work.File("file.bin"))));
  ASSERT_TRUE(server.WaitForRequests(2, kProgramTimeLimitMs));
  const std::vector<std::string> requests = server.Requests();
  EXPECT_NE(requests[1].find("Range: bytes=14680064-16777215\r\n"), std::string::npos)
      << requests[1];
}

// The answers to a run with --connections 2 of the version "abc" of body,
// each cut: the first connection's in the first half MiB, the probe's (the
// last MiB) after its first half MiB. Then both connections have ended,
// and no other is made.
std::vector<Script> CutSegmentsOf(const std::string& body) {
  return {Script().Send(WholeAnswer("\"abc\"", body, kMiB / 2)),
          Script().Send(PartAnswer("\"abc\"", body, 2 * kMiB, 3 * kMiB - 1, kMiB / 2))};
}

// The run that CutSegmentsOf answers, from server's first connection on:
// the output file keeps the first half MiB, and a side file the half MiB
// from 2 MiB on, which the output file does not reach.
void RunCutInSegments(const ScriptedServer& server, const std::string& dir,
                      const std::string& body) {
  ProgramResult cut = RunTuglineBinary({FileUrl(server), "-q", "--connections", "2"}, dir);
  ASSERT_EQ(cut.ExitStatus, 1) << cut.Stdout;
  ASSERT_TRUE(SameBytes(body.substr(0, kMiB / 2), ReadFile(dir + "/file.bin")));
  ASSERT_EQ(SideFiles(dir), std::vector<std::string>{".file.bin.tugline-2097152"});
}

// A folder that keeps user attributes, without which a download takes
// one connection, and its output file.
class RecordedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UserAttributesWork(work_.Path())) {
      if (UnderCi()) FAIL() << work_.Path() << " keeps no user attributes (CI)";
      GTEST_SKIP() << work_.Path() << " keeps no user attributes";
    }
  }
  std::string Output() const { return work_.File("file.bin"); }

  TempDir work_;
};

class SegmentedVersionTest : public RecordedFolderTest {
 protected:
  const std::string first_ = PatternBytes(3 * kMiB, 1);
};

// After a cut of the version "abc" the output file is removed, its side
// file stays, and the server's file becomes "ABC": the same length, a tag
// that differs in letter case only, other bytes. A run without
// --connections takes the new version up to 1.25 MiB before a cut; the
// side file of "abc", which reaches past that, is not spliced in by the
// next run with --connections, which resumes from the output file's own
// size and ends with the new version byte for byte.
TEST_F(SegmentedVersionTest, SplicesNoSideFileOfATagThatDiffersInLetterCase) {
  const std::string second = PatternBytes(3 * kMiB, 2);
  const size_t held = kMiB + kMiB / 4;
  std::vector<Script> answers = CutSegmentsOf(first_);
  answers.push_back(Script().Send(WholeAnswer("\"ABC\"", second, held)));
  answers.push_back(
      Script().Send(PartAnswer("\"ABC\"", second, held, 3 * kMiB - 1, 3 * kMiB - held)));
  ScriptedServer server(answers);
  ASSERT_NO_FATAL_FAILURE(RunCutInSegments(server, work_.Path(), first_));
  std::remove(Output().c_str());
  ProgramResult cut = RunTuglineBinary({FileUrl(server), "-q"}, work_.Path());
  ASSERT_EQ(cut.ExitStatus, 1) << cut.Stdout;
  ASSERT_EQ(SideFiles(work_.Path()).size(), 1u);

  ProgramResult run = RunTuglineBinary({FileUrl(server), "-q", "--connections", "2"}, work_.Path());
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout;
  EXPECT_TRUE(SameBytes(second, ReadFile(Output())));
  EXPECT_TRUE(SideFiles(work_.Path()).empty());
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_NE(requests[3].find("\r\nRange: bytes=1310720-\r\n"), std::string::npos) << requests[3];
}

// A run without --connections that leaves the file whole removes the side
// file that a cut run with it left: one whose bytes the file holds (of the
// same version, resumed), and one of another version (a shorter one, which
// the side file reaches past).
TEST_F(SegmentedVersionTest, APlainRunThatCompletesTheFileRemovesSpentSideFiles) {
  struct Case {
    const char* name;
    bool remove_output;
    std::string answer;
    std::string result;
  };
  const std::string shorter = PatternBytes(kMiB, 2);
  const Case cases[] = {
      {"the same version resumed", false,
       PartAnswer("\"abc\"", first_, kMiB / 2, 3 * kMiB - 1, 3 * kMiB), first_},
      {"a shorter version afresh", true, WholeAnswer("\"ABC\"", shorter, kMiB), shorter},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<Script> answers = CutSegmentsOf(first_);
    answers.push_back(Script().Send(c.answer));
    ScriptedServer server(answers);
    ASSERT_NO_FATAL_FAILURE(RunCutInSegments(server, dir.Path(), first_)) << c.name;
    if (c.remove_output) std::remove(dir.File("file.bin").c_str());
    ProgramResult run = RunTuglineBinary({FileUrl(server), "-q"}, dir.Path());
    EXPECT_EQ(run.ExitStatus, 0) << c.name << "\n" << run.Stdout;
    EXPECT_TRUE(SameBytes(c.result, ReadFile(dir.File("file.bin")))) << c.name;
    EXPECT_TRUE(SideFiles(dir.Path()).empty()) << c.name;
  }
}

// With -o - the segments would go to a file by its name, and standard
// output has none: the body takes one connection, through the descriptor
// given, and a file in the folder that bears the name the messages use, or
// a side file of it, is not touched.
TEST_F(SegmentedVersionTest, TakesStandardOutputOnOneConnection) {
  const std::string named = work_.File("standard output");
  const std::string side = work_.File(".standard output.tugline-1048576");
  WriteFile(named, "another file");
  WriteFile(side, "x");
  ASSERT_TRUE(SetAttribute(side, "user.tugline.etag", "\"abc\""));
  ASSERT_TRUE(SetAttribute(side, "user.tugline.range", "1048576-2097151"));
  // Enough for a download in segments, were it tried.
  ScriptedServer server(
      {Script().Send(WholeAnswer("\"abc\"", first_, first_.size())),
       Script().Send(PartAnswer("\"abc\"", first_, kMiB, 2 * kMiB - 1, kMiB)),
       Script().Send(PartAnswer("\"abc\"", first_, 2 * kMiB, 3 * kMiB - 1, kMiB))});
  TempDir out;
  const int fd = open(out.File("body").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ChildOptions options;
  options.StdoutFd = fd;
  ChildProcess child(TuglineBinary(), {FileUrl(server), "-q", "-o", "-", "--connections", "2"},
                     work_.Path(), options);
  ProgramResult run = child.Wait(kProgramTimeLimitMs);
  close(fd);
  server.Stop();
  EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("\nOne connection: the output is standard output\n"), std::string::npos)
      << run.Stderr;
  EXPECT_TRUE(SameBytes(first_, ReadFile(out.File("body"))));
  EXPECT_TRUE(SameBytes("another file", ReadFile(named)));
  EXPECT_TRUE(SameBytes("x", ReadFile(side)));
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Servers that allow fewer connections than --connections asks for, with
// a body of 16 MiB: fast enough for a short test, slow enough per
// connection that the probe's answer comes long before the first
// connection could have read all the rest.
class SegmentedLimitTest : public RecordedFolderTest {
 protected:
  static constexpr int64_t kRate = 64 * kMiB;
  const std::string body_ = PatternBytes(16 * kMiB, 3);
};

// The server refuses the connections past its limit (a reset at once, or a
// 503): their segments go to the connections it took, and the run ends
// whole, with one line that says how many connections the server allowed.
// A server that serves one connection at a time keeps the probe waiting
// until the first connection has read all the rest and taken the probe's
// segment too: the run ends whole without waiting for the probe's answer,
// which would have come only after --timeout.
TEST_F(SegmentedLimitTest, GoesOnWithTheConnectionsThatTheServerAllows) {
  struct Case {
    int AtOnce;
    RangeServer::Beyond Beyond;
    const char* Name;
    const char* Told;  // "" for no line
  };
  const Case cases[] = {
      {2, RangeServer::kRefuse, "two, the others reset", "The server allowed 2 connections\n"},
      {2, RangeServer::kBusy, "two, the others a 503", "The server allowed 2 connections\n"},
      {1, RangeServer::kRefuse, "one, the others reset", "The server allowed 1 connection\n"},
      {1, RangeServer::kQueue, "one at a time", ""},
  };
  for (const Case& c : cases) {
    std::remove(Output().c_str());
    RangeServer server(body_, c.AtOnce, c.Beyond, kRate);
    ProgramResult run = RunTuglineBinary(
        {FileUrl(server.Port()), "--connections", "4", "--timeout", "10"}, work_.Path());
    EXPECT_EQ(run.ExitStatus, 0) << c.Name << "\n" << run.Stdout;
    EXPECT_TRUE(SameBytes(body_, ReadFile(Output()))) << c.Name;
    EXPECT_TRUE(SideFiles(work_.Path()).empty()) << c.Name;
    const size_t told = *c.Told != '\0' ? 1 : 0;
    EXPECT_EQ(CountOf(run.Stdout, "The server allowed"), told) << c.Name << "\n" << run.Stdout;
    if (told == 1) {
      EXPECT_EQ(CountOf(run.Stdout, c.Told), 1u) << c.Name << "\n" << run.Stdout;
    }
    EXPECT_EQ(CountOf(run.Stdout, "One connection:"), 0u) << c.Name << "\n" << run.Stdout;
  }
}

// A cut run left a side file of the last segment, and the server serves
// one connection at a time. Resumed, the first connection reads on up to
// that side file's bytes and is closed there at once, so that the server
// serves the probe, which fetches the rest of the side file's segment.
TEST_F(SegmentedLimitTest, ClosesTheFirstConnectionWhereItStopsReading) {
  RangeServer server(body_, 1, RangeServer::kQueue, kRate);
  // Both connections of the cut run are cut after 600000 bytes; the
  // resumption's pass.
  FaultRelay relay(server.Port(), {{Fault::kCutWithFin, 600000}, {Fault::kCutWithFin, 600000}});
  ProgramResult cut = RunTuglineBinary({RelayUrl(relay), "--connections", "2"}, work_.Path());
  ASSERT_EQ(cut.ExitStatus, 1) << cut.Stdout;
  // The probe's line names the last segment's first byte: its pieces are
  // as large as the plan made them for how near the server is.
  const std::string probe = "Connection 2 open: bytes ";
  const size_t named = cut.Stdout.find(probe);
  ASSERT_NE(named, std::string::npos) << cut.Stdout;
  const size_t first = named + probe.size();
  const std::string last_first = cut.Stdout.substr(first, cut.Stdout.find('-', first) - first);
  ASSERT_EQ(SideFiles(work_.Path()), std::vector<std::string>{".file.bin.tugline-" + last_first});
  ProgramResult run =
      RunTuglineBinary({RelayUrl(relay), "--connections", "4", "--timeout", "10"}, work_.Path());
  relay.Stop();
  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << Joined(relay.Log());
  EXPECT_TRUE(SameBytes(body_, ReadFile(Output())));
  EXPECT_TRUE(SideFiles(work_.Path()).empty());
  EXPECT_EQ(CountOf(run.Stdout, "Connection 2 open: bytes "), 1u) << run.Stdout;
  EXPECT_EQ(CountOf(run.Stdout, "-16777215\n"), 1u) << run.Stdout;
  EXPECT_EQ(CountOf(run.Stdout, "One connection:"), 0u) << run.Stdout;
}

// Links signed for a second, behind a redirect, for a download of 6 MiB in
// pieces of 1 MiB over 4 connections that each get 768 KiB a second: a
// connection's first piece takes longer than its link holds, so every
// later request reaches a link that expired.
class SegmentedSignedLinkTest : public RecordedFolderTest {
 protected:
  static constexpr int64_t kRate = 768 * 1024;
  const std::string body_ = PatternBytes(6 * kMiB, 5);

  ProgramResult Run(SignedLinks& links) {
    RangeServer server(body_, 8, RangeServer::kRefuse, kRate,
                       [&links](const std::string& head) { return links.Answer(head); });
    address_ = "127.0.0.1:" + std::to_string(server.Port());
    return RunTuglineBinary({"http://user:secret@" + address_ + "/file", "-L", "-o", "file.bin",
                             "--connections", "4", "--retry", "2", "--timeout", "10"},
                            work_.Path());
  }

  std::string address_;
};

const char kRangeWalkLine[] =
    "The target of the redirect refused a range request (403): following the redirects again\n";

// Each refusal of a link that expired makes a walk from the URL typed, one
// line and one request for it each, and the download goes on from the new
// link, no attempt of --retry spent; the record names the URL typed.
TEST_F(SegmentedSignedLinkTest, WalksFromTheUrlTypedAgainWhenALinkExpires) {
  SignedLinks links{SigningRules()};

  ProgramResult run = Run(links);

  EXPECT_EQ(run.ExitStatus, 0) << run.Stdout << Joined(links.Log());
  EXPECT_TRUE(SameBytes(body_, ReadFile(Output())));
  EXPECT_TRUE(SideFiles(work_.Path()).empty());
  const size_t walks = CountOf(run.Stdout, kRangeWalkLine);
  EXPECT_GE(walks, 1u) << run.Stdout;
  EXPECT_GE(links.Count("/signed", " 403"), 1) << Joined(links.Log());
  EXPECT_EQ(static_cast<size_t>(links.Count("/file", "")), 1 + walks) << Joined(links.Log());
  EXPECT_EQ(CountOf(run.Stdout, "Retrying"), 0u) << run.Stdout;
  EXPECT_EQ(CountOf(run.Stdout, "One connection:"), 0u) << run.Stdout;
  EXPECT_EQ(Attribute(Output(), "user.xdg.origin.url"), "http://" + address_ + "/file");
}

// When the link of a new walk is refused too, that refusal is final: the
// download stops as at an answer that proves no version, what was proven
// stays for the next run, and no attempt of --retry mends it.
TEST_F(SegmentedSignedLinkTest, ARefusalRightAfterAWalkStopsTheDownload) {
  SigningRules rules;
  rules.LastHonoured = 1;
  SignedLinks links(rules);

  ProgramResult run = Run(links);

  EXPECT_EQ(run.ExitStatus, 1) << run.Stdout << Joined(links.Log());
  EXPECT_EQ(CountOf(run.Stdout, "Could not resume transfer\n"), 1u) << run.Stdout;
  EXPECT_GE(CountOf(run.Stdout, kRangeWalkLine), 1u) << run.Stdout;
  EXPECT_EQ(CountOf(run.Stdout, "Retrying"), 0u) << run.Stdout;
  ExpectOnlyBytesOf(body_, work_.Path(), "after the refusal");
  for (const std::string& entry : links.Log()) {
    if (entry.find("sig=") != std::string::npos && entry.find("sig=1 ") == std::string::npos) {
      EXPECT_EQ(" 403", entry.substr(entry.size() - 4)) << entry;
    }
  }
  EXPECT_EQ(Attribute(Output(), "user.xdg.origin.url"), "http://" + address_ + "/file");
}

}  // namespace
