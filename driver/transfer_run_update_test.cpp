// End to end: --update against scripted loopback servers. A resumed file,
// complete or partial, whose answer shows another version on the server
// gets that version in its update file beside it (.NAME.tugline-update),
// checked, then renamed over it; until the rename the file stays as it was.
// A cut update is resumed by the next run while the server still names its
// version, and starts over when the server moved on again; an update file
// of a version the server no longer has is removed. Without --update the
// refusal names the option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "testing/compare.h"
#include "testing/console_text.h"
#include "testing/file_attributes.h"
#include "testing/run_program.h"
#include "testing/scratch_mount.h"
#include "testing/scripted_server.h"
#include "testing/temp_dir.h"
#include "testing/tool_digest.h"

namespace {

const std::string kBanner = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line\n";
const std::string kAccept =
    "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\n";
const std::string kAgent = "User-agent: Tugline/0.20 (Win32)\n";
const std::string kAnnounced =
    "The file on the server has changed: downloading the new version beside file.bin\n";
const std::string kReplaced = "The new version replaces file.bin\n";
const std::string kRefused =
    "Could not resume transfer\nThe file on the server has changed; use --update to download "
    "the new version, or remove file.bin\n";
constexpr size_t kOldSize = 2048;
constexpr size_t kNewSize = 3000;

// The versions the server has, one after the other.
std::string Version(int number, size_t size = kNewSize) {
  return PatternBytes(size, static_cast<uint32_t>(number));
}

std::string Echoed(const std::vector<std::string>& header_lines) {
  std::string text;
  for (const std::string& line : header_lines) text += ">" + line + "\n";
  return text + "\n";
}

std::string RequestText(const std::string& address, const std::string& range_lines) {
  return "GET /file.bin HTTP/1.1\nConnection: close\nHost: " + address + "\n" + range_lines +
         kAccept + kAgent + "\n";
}

std::string Connected(const std::string& echo) {
  return "Opening connection...open\nSending request:\n\n" + echo + "\n";
}

std::string Tag(int number) { return "\"v" + std::to_string(number) + "\""; }

// A 200 of the whole of a version.
std::vector<std::string> WholeHead(int number, size_t size = kNewSize) {
  return {"HTTP/1.1 200 OK", "Content-Length: " + std::to_string(size), "ETag: " + Tag(number)};
}

// A 206 of a version from first on, from a server that ignores If-Range.
std::vector<std::string> RangeHead(int number, size_t first, size_t size = kNewSize) {
  return {"HTTP/1.1 206 Partial Content",
          "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
              std::to_string(size),
          "Content-Length: " + std::to_string(size - first), "ETag: " + Tag(number)};
}

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UserAttributesWork(dir_.Path())) {
      SKIP_OR_FAIL_UNDER_CI(dir_.Path() + " keeps no user attributes");
    }
  }

  // The first held bytes of version 1, with the record a run leaves.
  void WriteOld(size_t held) { WriteOldAt(Output(), held); }
  static void WriteOldAt(const std::string& path, size_t held) {
    WriteFile(path, Version(1, kOldSize).substr(0, held));
    ASSERT_TRUE(SetAttribute(path, "user.xdg.origin.url", "http://srv/file.bin"));
    ASSERT_TRUE(SetAttribute(path, "user.tugline.etag", Tag(1)));
    ASSERT_TRUE(SetAttribute(path, "user.tugline.length", std::to_string(kOldSize)));
    ASSERT_TRUE(SetAttribute(path, "user.tugline.committed", std::to_string(held)));
  }

  // Every user attribute of a file, with its value.
  static std::vector<std::string> RecordOf(const std::string& path) {
    std::vector<std::string> record;
    for (const std::string& name : UserAttributeNames(path)) {
      record.push_back(name + "=" + Attribute(path, name));
    }
    return record;
  }

  ProgramResult Run(const ScriptedServer& server, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {Url(server)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ProgramResult result = RunTuglineBinary(arguments, dir_.Path());
    EXPECT_FALSE(result.TimedOut) << "tugline was killed at the time limit";
    return result;
  }

  static std::string Address(const ScriptedServer& server) {
    return "127.0.0.1:" + std::to_string(server.Port());
  }
  static std::string Url(const ScriptedServer& server) {
    return "http://" + Address(server) + "/file.bin";
  }
  std::string Output() const { return dir_.File("file.bin"); }
  std::string UpdateFile() const { return dir_.File(".file.bin.tugline-update"); }

  // The file holds the new version whole, with its record, and nothing is
  // left beside it.
  void ExpectReplaced(const std::string& version, int number, const std::string& label) {
    EXPECT_TRUE(SameBytes(version, ReadFile(Output()))) << label;
    EXPECT_EQ(Attribute(Output(), "user.tugline.etag"), Tag(number)) << label;
    EXPECT_EQ(Attribute(Output(), "user.tugline.length"), std::to_string(version.size())) << label;
    EXPECT_EQ(Attribute(Output(), "user.tugline.committed"), std::to_string(version.size()))
        << label;
    EXPECT_FALSE(FileExists(UpdateFile())) << label;
    EXPECT_EQ(SideFileNames(dir_.Path(), "file.bin"), std::vector<std::string>()) << label;
  }

  TempDir dir_;
};

// A complete or a partial file, and a server whose answer to If-Range shows
// a new version with a 200, a 206 (a server that ignores If-Range) or a 416
// (a new version shorter than the file): without --update the file and its
// record stay, after the same two lines for each; with it the new version
// comes with a request of its own, without Range, into the update file, and
// is renamed over the file.
TEST_F(UpdateTest, ANewVersionReplacesACompleteOrPartialFile) {
  const struct {
    const char* name;
    size_t held;
    std::vector<std::string> head;  // of the answer to the resumed request
    size_t new_size;
    std::string error_lines;  // of that answer without --update, before the refusal
  } cases[] = {
      {"complete, 200", kOldSize, WholeHead(2), kNewSize, ""},
      {"complete, 206", kOldSize, RangeHead(2, kOldSize), kNewSize, ""},
      {"complete, 416",
       kOldSize,
       {"HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */1500", "ETag: " + Tag(2),
        "Content-Length: 0"},
       1500,
       "HTTP Error: 416 Range Not Satisfiable\n"},
      {"partial, 200", 1000, WholeHead(2), kNewSize, ""},
      {"partial, 206", 1000, RangeHead(2, 1000), kNewSize, ""},
  };
  for (const auto& c : cases) {
    const std::string next = Version(2, c.new_size);
    const std::vector<std::string> whole_head = WholeHead(2, c.new_size);
    const std::string first_body = c.head[0].find(" 416 ") != std::string::npos ? ""
                                   : c.head[0].find(" 206 ") != std::string::npos
                                       ? next.substr(c.held)
                                       : next;
    WriteOld(c.held);
    const std::string held = ReadFile(Output());
    const std::vector<std::string> record = RecordOf(Output());
    const std::string resumed_range =
        "Range: bytes=" + std::to_string(c.held) + "-\nIf-Range: " + Tag(1) + "\n";
    {
      ScriptedServer refusing(Script().Send(HttpAnswer(c.head, first_body)));
      const ProgramResult refused = Run(refusing, {"-q"});
      refusing.Stop();
      EXPECT_EQ(refused.ExitStatus, 1) << c.name;
      EXPECT_TRUE(EndsWith(refused.Stdout, Echoed(c.head) + c.error_lines + kRefused))
          << c.name << "\n"
          << refused.Stdout;
      EXPECT_TRUE(SameBytes(held, ReadFile(Output()))) << c.name;
      EXPECT_EQ(RecordOf(Output()), record) << c.name;
      EXPECT_EQ(refusing.Requests().size(), 1u) << c.name;
    }
    ScriptedServer server({Script().Send(HttpAnswer(c.head, first_body)),
                           Script().Send(HttpAnswer(whole_head, next))});

    const ProgramResult result = Run(server, {"--update"});

    server.Stop();
    const std::string address = Address(server);
    EXPECT_EQ(WithoutRates(result.Stdout),
              kBanner + "\n127.0.0.1\ninitialized\nGetting " + Url(server) + "\n" +
                  Connected(RequestText(address, resumed_range)) + Echoed(c.head) + kAnnounced +
                  "Getting " + Url(server) + "\n" + Connected(RequestText(address, "")) +
                  Echoed(whole_head) + ProgressLines(c.new_size, c.new_size, false) + "\n" +
                  kReplaced)
        << c.name;
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    ASSERT_EQ(server.Requests().size(), 2u) << c.name;
    EXPECT_EQ(server.Requests()[1], AsSent(RequestText(address, ""))) << c.name;
    ExpectReplaced(next, 2, c.name);
    EXPECT_EQ(Attribute(Output(), "user.xdg.origin.url"), Url(server)) << c.name;
  }
}

// A new version whose digest is not the one expected, by --checksum or by
// the server's Repr-Digest, is removed and the file stays as it was; the
// exit status is that of any mismatch. The one --checksum expects replaces
// the file.
TEST_F(UpdateTest, ANewVersionThatFailsItsCheckLeavesTheOldFile) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "this build computes no digest";
  const std::string next = Version(2);
  const std::string digest = ToolDigestOf("sha256", next);
  ASSERT_EQ(digest.size(), 64u);
  std::string wrong = digest;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const std::string removed = "The new version is removed; file.bin stays as it was\n";
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> extra_header;
    std::string end;  // of the console
    bool replaced;
  } cases[] = {
      {"--checksum of other bytes",
       {"-q", "--update", "--checksum", "sha256:" + wrong},
       {},
       "Error: checksum mismatch: sha256\nExpected: " + wrong +
           " (--checksum)\nActual:   " + digest + "\n" + removed,
       false},
      {"a server's digest of other bytes",
       {"-q", "--update"},
       {"Repr-Digest: sha-256=:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=:"},
       "Error: checksum mismatch: sha256\nExpected: " + std::string(64, '0') +
           " (the server's Repr-Digest)\nActual:   " + digest + "\n" + removed,
       false},
      {"--checksum of the new version",
       {"-q", "--update", "--checksum", "sha256:" + digest},
       {},
       "Checksum verified: sha256 " + digest + "\n" + kReplaced,
       true},
  };
  for (const auto& c : cases) {
    WriteOld(1000);
    const std::string held = ReadFile(Output());
    const std::vector<std::string> record = RecordOf(Output());
    std::vector<std::string> head = WholeHead(2);
    head.insert(head.end(), c.extra_header.begin(), c.extra_header.end());
    ScriptedServer server(
        {Script().Send(HttpAnswer(head, next)), Script().Send(HttpAnswer(head, next))});

    const ProgramResult result = Run(server, c.options);

    server.Stop();
    EXPECT_TRUE(EndsWith(WithoutRates(result.Stdout), c.end)) << c.name << "\n" << result.Stdout;
    EXPECT_EQ(result.ExitStatus, c.replaced ? 0 : 1) << c.name;
    EXPECT_EQ(server.Requests().size(), 2u) << c.name;
    if (c.replaced) {
      ExpectReplaced(next, 2, c.name);
      continue;
    }
    EXPECT_TRUE(SameBytes(held, ReadFile(Output()))) << c.name;
    EXPECT_EQ(RecordOf(Output()), record) << c.name;
    EXPECT_FALSE(FileExists(UpdateFile())) << c.name;
  }
}

// An update cut in the middle (the server closes after 1200 bytes) leaves
// the file whole and old, and the update file a prefix of the new version
// with its record. The next run asks about the file as ever; the server
// still names the new version, so the update file is resumed with Range
// and If-Range of its own record, and renamed once whole.
TEST_F(UpdateTest, ACutUpdateIsResumedByTheNextRun) {
  const std::string next = Version(2);
  WriteOld(kOldSize);
  const std::string old = ReadFile(Output());
  const std::vector<std::string> record = RecordOf(Output());
  {
    ScriptedServer server({Script().Send(HttpAnswer(WholeHead(2), next)),
                           Script().Send(HttpAnswer(WholeHead(2), next.substr(0, 1200)))});
    const ProgramResult cut = Run(server, {"-q", "--update"});
    server.Stop();
    EXPECT_EQ(cut.ExitStatus, 1) << cut.Stdout;
    EXPECT_TRUE(EndsWith(cut.Stdout, "\nError: connection closed before completion\n"))
        << cut.Stdout;
    EXPECT_EQ(cut.Stdout.find(kReplaced), std::string::npos) << cut.Stdout;
  }
  EXPECT_TRUE(SameBytes(old, ReadFile(Output())));
  EXPECT_EQ(RecordOf(Output()), record);
  EXPECT_TRUE(SameBytes(next.substr(0, 1200), ReadFile(UpdateFile())));
  EXPECT_EQ(Attribute(UpdateFile(), "user.tugline.etag"), Tag(2));
  EXPECT_EQ(Attribute(UpdateFile(), "user.tugline.length"), std::to_string(kNewSize));
  EXPECT_EQ(Attribute(UpdateFile(), "user.tugline.committed"), "1200");

  ScriptedServer server({Script().Send(HttpAnswer(WholeHead(2), next)),
                         Script().Send(HttpAnswer(RangeHead(2, 1200), next.substr(1200)))});

  const ProgramResult resumed = Run(server, {"-q", "--update"});

  server.Stop();
  EXPECT_EQ(resumed.ExitStatus, 0) << resumed.Stdout;
  EXPECT_TRUE(EndsWith(resumed.Stdout, kReplaced)) << resumed.Stdout;
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests()[0].find("\r\nRange: bytes=2048-\r\nIf-Range: \"v1\"\r\n"),
            std::string::npos)
      << server.Requests()[0];
  EXPECT_NE(server.Requests()[1].find("\r\nRange: bytes=1200-\r\nIf-Range: \"v2\"\r\n"),
            std::string::npos)
      << server.Requests()[1];
  ExpectReplaced(next, 2, "resumed");
}

// An update file that a run left whole, cut before its rename: the next run
// finds it complete by its record and a 416, and only renames it.
TEST_F(UpdateTest, AWholeUpdateFileIsOnlyRenamed) {
  const std::string next = Version(2);
  WriteOld(kOldSize);
  WriteFile(UpdateFile(), next);
  ASSERT_TRUE(SetAttribute(UpdateFile(), "user.tugline.etag", Tag(2)));
  ASSERT_TRUE(SetAttribute(UpdateFile(), "user.tugline.length", std::to_string(kNewSize)));
  ASSERT_TRUE(SetAttribute(UpdateFile(), "user.tugline.committed", std::to_string(kNewSize)));
  const std::vector<std::string> whole_head = {"HTTP/1.1 416 Range Not Satisfiable",
                                               "Content-Range: bytes */3000", "ETag: " + Tag(2),
                                               "Content-Length: 0"};
  ScriptedServer server(
      {Script().Send(HttpAnswer(WholeHead(2))), Script().Send(HttpAnswer(whole_head))});

  const ProgramResult result = Run(server, {"-q", "--update"});

  server.Stop();
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  EXPECT_TRUE(
      EndsWith(result.Stdout, Echoed(whole_head) + "The file is already complete\n" + kReplaced))
      << result.Stdout;
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests()[1].find("\r\nRange: bytes=3000-\r\nIf-Range: \"v2\"\r\n"),
            std::string::npos)
      << server.Requests()[1];
  EXPECT_TRUE(SameBytes(next, ReadFile(Output())));
  EXPECT_FALSE(FileExists(UpdateFile()));
}

// An update file left by a cut run, and a server that has moved on since:
// to a third version, for which the update file starts over, or back to the
// file's own version, which leaves the update file nothing to do, so it is
// removed. Without --update a leftover update file is left alone.
TEST_F(UpdateTest, AnUpdateFileOfAVersionGoneStartsOverOrGoes) {
  const std::string third = Version(3);
  const std::vector<std::string> back_head = {"HTTP/1.1 416 Range Not Satisfiable",
                                              "Content-Range: bytes */2048", "ETag: " + Tag(1),
                                              "Content-Length: 0"};
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<Script> scripts;
    size_t requests;
    bool update_file_kept;
  } cases[] = {
      {"a third version",
       {"-q", "--update"},
       {Script().Send(HttpAnswer(WholeHead(3), third)),
        Script().Send(HttpAnswer(WholeHead(3), third))},
       2,
       false},
      {"back to the file's version",
       {"-q", "--update"},
       {Script().Send(HttpAnswer(back_head))},
       1,
       false},
      {"back to the file's version, without --update",
       {"-q"},
       {Script().Send(HttpAnswer(back_head))},
       1,
       true},
  };
  for (const auto& c : cases) {
    WriteOld(kOldSize);
    const std::string old = ReadFile(Output());
    {
      ScriptedServer cutting({Script().Send(HttpAnswer(WholeHead(2), Version(2))),
                              Script().Send(HttpAnswer(WholeHead(2), Version(2).substr(0, 1200)))});
      const ProgramResult cut = Run(cutting, {"-q", "--update"});
      cutting.Stop();
      ASSERT_EQ(cut.ExitStatus, 1) << c.name << "\n" << cut.Stdout;
      ASSERT_EQ(FileSize(UpdateFile()), 1200) << c.name;
    }
    ScriptedServer server(c.scripts);

    const ProgramResult result = Run(server, c.options);

    server.Stop();
    EXPECT_EQ(result.ExitStatus, 0) << c.name << "\n" << result.Stdout;
    ASSERT_EQ(server.Requests().size(), c.requests) << c.name;
    EXPECT_EQ(FileExists(UpdateFile()), c.update_file_kept) << c.name;
    if (c.requests == 2) {
      EXPECT_EQ(server.Requests()[1].find("Range:"), std::string::npos) << c.name;
      ExpectReplaced(third, 3, c.name);
    } else {
      EXPECT_TRUE(EndsWith(result.Stdout, "The file is already complete\n")) << c.name;
      EXPECT_TRUE(SameBytes(old, ReadFile(Output()))) << c.name;
    }
    std::remove(UpdateFile().c_str());
  }
}

// Where the file system keeps no attributes (a ramfs) each record is a
// record file: the file's, and the update file's own beside it. A cut update
// leaves the file's record as it was and the update file's with its
// committed length; once the new version replaces the file, which is
// complete, neither is left.
TEST_F(UpdateTest, OnAFileSystemWithoutAttributesTheRecordsAreFilesBeside) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
  ScratchMount disk(dir_.File("ramfs"), "ramfs", nullptr);
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a ramfs was refused";
  const std::string folder = dir_.File("ramfs");
  ASSERT_FALSE(UserAttributesWork(folder)) << "a ramfs that keeps user attributes proves nothing";
  const std::string path = folder + "/file.bin";
  const std::string update = folder + "/.file.bin.tugline-update";
  const std::string file_record = folder + "/.file.bin.tugline-record";
  const std::string update_record = folder + "/..file.bin.tugline-update.tugline-record";
  const std::string next = Version(2);
  WriteFile(path, Version(1, kOldSize).substr(0, 1000));
  const std::string record =
      "user.tugline.committed=1000\nuser.tugline.etag=\"v1\"\nuser.tugline.length=2048\n";
  WriteFile(file_record, record);
  {
    ScriptedServer server({Script().Send(HttpAnswer(WholeHead(2))),
                           Script().Send(HttpAnswer(WholeHead(2), next.substr(0, 1200)))});
    const ProgramResult cut = RunTuglineBinary({Url(server), "-q", "--update"}, folder);
    server.Stop();
    EXPECT_EQ(cut.ExitStatus, 1) << cut.Stdout;
    EXPECT_NE(server.Requests()[0].find("\r\nIf-Range: \"v1\"\r\n"), std::string::npos);
  }
  EXPECT_TRUE(SameBytes(Version(1, kOldSize).substr(0, 1000), ReadFile(path)));
  EXPECT_EQ(ReadFile(file_record), record);
  EXPECT_TRUE(SameBytes(next.substr(0, 1200), ReadFile(update)));
  const std::string kept = ReadFile(update_record);
  EXPECT_NE(kept.find("user.tugline.committed=1200\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("user.tugline.etag=\"v2\"\n"), std::string::npos) << kept;

  ScriptedServer server({Script().Send(HttpAnswer(WholeHead(2))),
                         Script().Send(HttpAnswer(RangeHead(2, 1200), next.substr(1200)))});

  const ProgramResult resumed = RunTuglineBinary({Url(server), "-q", "--update"}, folder);

  server.Stop();
  EXPECT_EQ(resumed.ExitStatus, 0) << resumed.Stdout;
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests()[1].find("\r\nRange: bytes=1200-\r\nIf-Range: \"v2\"\r\n"),
            std::string::npos)
      << server.Requests()[1];
  EXPECT_TRUE(SameBytes(next, ReadFile(path)));
  EXPECT_FALSE(FileExists(update));
  EXPECT_FALSE(FileExists(file_record));
  EXPECT_FALSE(FileExists(update_record));
}

// A list run gives each of its downloads the same --update: two files
// side by side, one complete and one partial, each replaced by the new
// version of its own server.
TEST_F(UpdateTest, AListRunUpdatesEachOfItsFiles) {
  const std::string next = Version(2);
  WriteOldAt(dir_.File("a.bin"), kOldSize);
  WriteOldAt(dir_.File("b.bin"), 1000);
  ScriptedServer first(
      {Script().Send(HttpAnswer(WholeHead(2))), Script().Send(HttpAnswer(WholeHead(2), next))});
  ScriptedServer second({Script().Send(HttpAnswer(RangeHead(2, 1000), next.substr(1000))),
                         Script().Send(HttpAnswer(WholeHead(2), next))});
  const std::string a_url = "http://" + Address(first) + "/a.bin";
  const std::string b_url = "http://" + Address(second) + "/b.bin";

  const ProgramResult result =
      RunTuglineBinary({a_url, b_url, "--parallel", "2", "--update", "-q"}, dir_.Path());

  first.Stop();
  second.Stop();
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  for (const char* name : {"a.bin", "b.bin"}) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(SameBytes(next, ReadFile(path))) << name;
    EXPECT_EQ(Attribute(path, "user.tugline.etag"), Tag(2)) << name;
    EXPECT_FALSE(FileExists(dir_.File("." + std::string(name) + ".tugline-update"))) << name;
    EXPECT_NE(result.Stdout.find("The new version replaces " + std::string(name) + "\n"),
              std::string::npos)
        << name << "\n"
        << result.Stdout;
  }
  ASSERT_EQ(first.Requests().size(), 2u);
  ASSERT_EQ(second.Requests().size(), 2u);
  EXPECT_EQ(first.Requests()[1].find("Range:"), std::string::npos);
  EXPECT_EQ(second.Requests()[1].find("Range:"), std::string::npos);
}

// While one run writes the update file, a second run with --update on the
// same file ends at once, before any request, as the file's lock is held;
// the first then finishes alone. A run killed (SIGKILL) while it writes the
// update file leaves the file whole and old, and the next run gets the new
// version whole.
TEST_F(UpdateTest, TheFilesLockCoversItsUpdateFile) {
  const std::string next = PatternBytes(64 * 1024, 2);
  const std::vector<std::string> head = WholeHead(2, next.size());
  for (const bool kill : {false, true}) {
    const char* label = kill ? "killed" : "second run";
    WriteOld(kOldSize);
    const std::string old = ReadFile(Output());
    // The answers to the file's own request go unread: their heads show
    // the new version.
    ScriptedServer server({Script().Send(HttpAnswer(head)),
                           Script()
                               .Send(HttpAnswer(head, next.substr(0, 30000)))
                               .WaitForRelease()
                               .Send(next.substr(30000)),
                           Script().Send(HttpAnswer(head)), Script().Send(HttpAnswer(head, next))});
    ChildProcess first(TuglineBinary(), {Url(server), "-q", "--update"}, dir_.Path());
    ASSERT_TRUE(WaitForFileSize(UpdateFile(), 30000, kProgramTimeLimitMs)) << label;

    if (kill) {
      ::kill(first.Pid(), SIGKILL);
      const ProgramResult killed = first.Wait(kProgramTimeLimitMs);
      EXPECT_EQ(killed.Signal, SIGKILL) << label;
      EXPECT_TRUE(SameBytes(old, ReadFile(Output()))) << label;
      const std::string prefix = ReadFile(UpdateFile());
      EXPECT_TRUE(SameBytes(next.substr(0, prefix.size()), prefix)) << label;
      EXPECT_EQ(Attribute(UpdateFile(), "user.tugline.etag"), Tag(2)) << label;
    } else {
      const ProgramResult second = Run(server, {"-q", "--update"});
      EXPECT_EQ(second.ExitStatus, 3) << label;
      EXPECT_TRUE(EndsWith(second.Stdout, "Error: another download is writing file.bin\n"))
          << second.Stdout;
      EXPECT_TRUE(SameBytes(next.substr(0, 30000), ReadFile(UpdateFile()))) << label;
      server.Release();
      const ProgramResult result = first.Wait(kProgramTimeLimitMs);
      EXPECT_EQ(result.ExitStatus, 0) << label << "\n" << result.Stdout;
      EXPECT_EQ(server.Requests().size(), 2u) << label;
      ExpectReplaced(next, 2, label);
      continue;
    }
    server.Release();
    const ProgramResult again = Run(server, {"-q", "--update"});
    EXPECT_EQ(again.ExitStatus, 0) << label << "\n" << again.Stdout;
    ExpectReplaced(next, 2, label);
  }
}

}  // namespace
