#include "file/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "file/output_record.h"
#include "file/record_file.h"
#include "file/side_file.h"
#include "testing/compare.h"
#include "testing/file_attributes.h"
#include "testing/temp_dir.h"

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kNever = 3600 * 1000;

// Attributes kept in memory, on any file system, and the syncs of the data,
// logged in one order: "sync SIZE" with the file's size when the sync began,
// and "commit LENGTH" for each committed length set.
class LoggedCalls : public FileAttributes, public DataSync {
 public:
  AttributeRead Get(int, const char* name, char* value, size_t capacity) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = values_.find(name);
    if (found == values_.end()) return {ENODATA, 0};
    const size_t size = found->second.size();
    if (capacity > 0 && size > capacity) return {ERANGE, size};
    if (capacity > 0) found->second.copy(value, size);
    return {0, size};
  }
  int Set(int, const char* name, const char* value, size_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[name] = std::string(value, size);
    if (std::string(name) == "user.tugline.committed") {
      log_.push_back("commit " + values_[name]);
      committed_ = std::stoll(values_[name]);
      changed_.notify_all();
    }
    return 0;
  }
  int Remove(int, const char* name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.erase(name) > 0 ? 0 : ENODATA;
  }
  void StartWriting(int, int64_t, int64_t) override {}
  // Not asked of an output file: the batch of a list run asks it (commit_batch.h).
  int SyncFileSystem(int) override { return EINVAL; }
  int SyncData(int fd) override {
    struct stat info;
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back("sync " + std::to_string(fstat(fd, &info) == 0 ? info.st_size : -1));
    return 0;
  }
  bool WaitForCommit(int64_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return committed_ >= length; });
  }
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> log_;
  int64_t committed_ = -1;
};

FileOrigin Version() {
  FileOrigin version;
  version.Url = "http://host/rec.bin";
  version.ETag = "\"v1\"";
  version.Length = 4096 * kKiB;
  return version;
}

// Derived names are relative, so each test runs inside its own folder.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(nullptr, previous);
    previous_dir_ = previous;
    free(previous);
    ASSERT_EQ(0, chdir(dir_.Path().c_str()));
  }
  void TearDown() override { ASSERT_EQ(0, chdir(previous_dir_.c_str())); }

  // Opens a file named `name` (chosen from the target when empty).
  bool Open(OutputFile& file, const std::string& name, const char* target = "http://host/unused") {
    file.OutputName = name.c_str();
    return OpenOutputFile(Estring(target), file);
  }

  TempDir dir_;
  std::string previous_dir_;
};

TEST_F(OutputFileTest, NameComesFromTheTargetAsTyped) {
  const struct {
    const char* target;
    const char* given;
    const char* name;
  } cases[] = {
      {"http://host/", "", "index.html"},
      {"http://host/dir/", "", "index.html"},
      {"http://host/dir/file.zip", "", "file.zip"},
      {"http://host", "", "host"},
      {"http://host:8080", "", "host:8080"},
      {"http://host/get?id=7&part=2", "", "get?id=7&part=2"},
      {"http://host/get?path=a/b", "", "b"},
      {"file.bin", "", "file.bin"},
      {"host.example", "", "host.example"},
      {"http://host/dir/file.zip", "chosen.bin", "chosen.bin"},
      {"http://host/", "-p", "-p"},
      // No part of a password ever becomes a file name.
      {"http://user:S3CRET@host:81", "", "host:81"},
      {"user:S3CRET@host", "", "host"},
      {"http://u:p/w@host", "", "host"},
      {"http://u:p@host/dir/f.bin", "", "f.bin"},
      {"http://user@host", "", "user@host"},
      {"http://srv/a@b", "", "a@b"},
      {"http://u:p@", "", "index.html"},
  };
  for (const auto& c : cases) {
    OutputFile file;
    ASSERT_TRUE(Open(file, c.given, c.target)) << c.target;
    EXPECT_STREQ(c.name, file.OutputName.Text()) << c.target;
    EXPECT_TRUE(file.IsOpen()) << c.target;
    EXPECT_TRUE(FileExists(c.name)) << c.target;
    EXPECT_FALSE(file.Resuming) << c.target;
    EXPECT_TRUE(CloseOutputFile(file, 0)) << c.target;
    EXPECT_FALSE(file.IsOpen()) << c.target;
  }
}

// What is there before the run decides between writing from the start and
// resuming: nothing or an empty file is written afresh, a file with bytes
// is resumed at its size, also beyond 32 bits (a sparse file of 3 GiB).
TEST_F(OutputFileTest, OpensAfreshOrResumesAtTheSizeFound) {
  const struct {
    const char* name;
    const char* before;   // the file's bytes; null: no file of that name
    int64_t sparse_size;  // else a file of this many zero bytes
    bool resuming;
    int64_t resume_size;
    std::string written;
  } cases[] = {
      {"missing.bin", nullptr, 0, false, 0, "hello"},
      {"empty.bin", "", 0, false, 0, "abc"},
      {"part.bin", "12345", 0, true, 5, "678"},
      {"big.bin", nullptr, 3221225472, true, 3221225472, "z"},
  };
  for (const auto& c : cases) {
    if (c.before != nullptr) WriteFile(c.name, c.before);
    if (c.sparse_size > 0) {
      int fd = open(c.name, O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0) << c.name;
      ASSERT_EQ(0, ftruncate(fd, c.sparse_size)) << c.name << ": " << std::strerror(errno);
      close(fd);
    }
    OutputFile file;
    ASSERT_TRUE(Open(file, c.name)) << c.name;
    EXPECT_EQ(c.resuming, file.Resuming) << c.name;
    EXPECT_EQ(c.resume_size, file.ResumeSize) << c.name;
    EXPECT_EQ(c.written.size(), file.Write(c.written.data(), c.written.size())) << c.name;
    EXPECT_FALSE(file.Failed()) << c.name;
    EXPECT_TRUE(CloseOutputFile(file, static_cast<int64_t>(c.written.size()))) << c.name;
    EXPECT_EQ(c.resume_size + static_cast<int64_t>(c.written.size()), FileSize(c.name)) << c.name;
    if (c.sparse_size == 0) {
      const std::string kept = c.resuming ? c.before : "";
      EXPECT_EQ(kept + c.written, ReadFile(c.name)) << c.name;
    } else {
      EXPECT_EQ(c.written, FileTail(c.name, c.written.size())) << c.name;
    }
  }
}

TEST_F(OutputFileTest, LargeBlocksArriveWholeAndInOrder) {
  std::string body = PatternBytes(3 * 300 * 1024 + 17);
  OutputFile file;
  ASSERT_TRUE(Open(file, "large.bin"));
  size_t block = 300 * 1024;
  for (size_t at = 0; at < body.size(); at += block) {
    size_t count = std::min(block, body.size() - at);
    ASSERT_EQ(count, file.Write(body.data() + at, count)) << at;
  }
  EXPECT_TRUE(CloseOutputFile(file, static_cast<int64_t>(body.size())));
  EXPECT_TRUE(SameBytes(body, ReadFile("large.bin")));
}

// A file that cannot be opened fails with its chosen name in OutputName,
// which the run's error line names.
TEST_F(OutputFileTest, UnopenableFileFailsUnderItsChosenName) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  WriteFile("folder/inside", "x");  // the folder has a size: "ab" is tried
  ASSERT_EQ(0, mkdir("index.html", 0755));
  WriteFile("index.html/inside", "x");
  const struct {
    std::string given;
    const char* target;
    std::string chosen;
    bool resuming;
  } cases[] = {
      {dir_.File("missing/file.bin"), "http://host/unused", dir_.File("missing/file.bin"), false},
      {"folder", "http://host/unused", "folder", true},
      {"", "http://host/", "index.html", true},
  };
  for (const auto& c : cases) {
    OutputFile file;
    EXPECT_FALSE(Open(file, c.given, c.target)) << c.chosen;
    EXPECT_STREQ(c.chosen.c_str(), file.OutputName.Text()) << c.chosen;
    EXPECT_EQ(c.resuming, file.Resuming) << c.chosen;
    EXPECT_FALSE(file.IsOpen()) << c.chosen;
    EXPECT_TRUE(CloseOutputFile(file, 0)) << c.chosen;
  }
  EXPECT_FALSE(FileExists(dir_.File("missing")));
  EXPECT_TRUE(FileExists("folder/inside"));
  EXPECT_TRUE(FileExists("index.html/inside"));
}

// Only a file this run created and wrote nothing to is taken away again.
TEST_F(OutputFileTest, RemovalRule) {
  const struct {
    const char* name;
    const char* before;  // null: no file of that name
    std::string body;
    bool kept;
  } cases[] = {
      {"created-empty", nullptr, "", false}, {"created-written", nullptr, "data", true},
      {"existing-empty", "", "", true},      {"existing-empty-written", "", "data", true},
      {"existing-full", "old", "", true},    {"existing-full-written", "old", "new", true},
  };
  for (const auto& c : cases) {
    if (c.before != nullptr) WriteFile(c.name, c.before);
    OutputFile file;
    ASSERT_TRUE(Open(file, c.name)) << c.name;
    ASSERT_EQ(c.body.size(), file.Write(c.body.data(), c.body.size())) << c.name;
    EXPECT_TRUE(CloseOutputFile(file, static_cast<int64_t>(c.body.size()))) << c.name;
    EXPECT_EQ(c.kept, FileExists(c.name)) << c.name;
    if (c.kept) {
      std::string resumed = c.before != nullptr && *c.before != '\0' ? c.before : "";
      EXPECT_EQ(resumed + c.body, ReadFile(c.name)) << c.name;
    }
  }
}

TEST_F(OutputFileTest, DanglingLinkLeadsToAFileThatIsRemovedLikeAnyCreatedOne) {
  for (bool written : {false, true}) {
    ASSERT_EQ(0, symlink("target.bin", "link.bin"));
    OutputFile file;
    ASSERT_TRUE(Open(file, "link.bin"));
    EXPECT_FALSE(file.Resuming);
    ASSERT_EQ(written ? 4u : 0u, file.Write("data", written ? 4 : 0));
    EXPECT_TRUE(CloseOutputFile(file, written ? 4 : 0));
    EXPECT_EQ(written, FileExists("target.bin")) << written;
    struct stat info;
    EXPECT_EQ(0, lstat("link.bin", &info)) << written << ": the link stays";
    unlink("link.bin");
    unlink("target.bin");
  }
}

// A file left for its body is made only where nothing is, and then is the
// run's own, removed when it stays empty; whatever is there (a file, even an
// empty one, a dangling link, a folder) or a missing folder is left as it
// was, for OpenOutputFile to settle.
TEST_F(OutputFileTest, AFileLeftForItsBodyIsMadeOnlyWhereNothingIs) {
  ASSERT_EQ(0, symlink("target.bin", "link.bin"));
  ASSERT_EQ(0, mkdir("folder", 0755));
  WriteFile("full.bin", "old");
  WriteFile("empty.bin", "");
  const struct {
    const char* name;
    bool left;  // LeaveOutputFileForBody
    bool made;  // CreateOutputFile
  } cases[] = {
      {"new.bin", true, true},   {"full.bin", false, false}, {"empty.bin", false, false},
      {"link.bin", true, false}, {"folder", false, false},   {"no-folder/new.bin", true, false},
  };
  for (const auto& c : cases) {
    OutputFile file;
    file.OutputName = c.name;
    EXPECT_EQ(c.left, LeaveOutputFileForBody(Estring("http://host/unused"), file)) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    EXPECT_FALSE(file.Resuming) << c.name;
    EXPECT_EQ(c.made, CreateOutputFile(file)) << c.name;
    EXPECT_EQ(c.made, file.IsOpen()) << c.name;
    EXPECT_FALSE(file.Busy()) << c.name;
    if (!c.made) continue;
    EXPECT_TRUE(FileExists(c.name)) << c.name;
    EXPECT_TRUE(CloseOutputFile(file, 0)) << c.name;
    EXPECT_FALSE(FileExists(c.name)) << c.name << ": an empty file the run made goes";
  }
  EXPECT_EQ("old", ReadFile("full.bin"));
  EXPECT_TRUE(FileExists("empty.bin"));
  EXPECT_FALSE(FileExists("target.bin"));
  struct stat info;
  EXPECT_EQ(0, lstat("link.bin", &info)) << "the link stays";
}

// A file made for its body takes its lock: another run that opens it then
// finds it busy, and its bytes and its record are those written.
TEST_F(OutputFileTest, AFileMadeForItsBodyIsLocked) {
  OutputFile file;
  file.OutputName = "made.bin";
  ASSERT_TRUE(LeaveOutputFileForBody(Estring("http://host/unused"), file));
  ASSERT_TRUE(CreateOutputFile(file));
  OutputFile other;
  EXPECT_FALSE(Open(other, "made.bin"));
  EXPECT_TRUE(other.Busy());
  FileOrigin version;
  version.ETag = "\"v1\"";
  version.Length = 4;
  file.KeepRecord(version);
  ASSERT_EQ(4u, file.Write("data", 4));
  EXPECT_TRUE(CloseOutputFile(file, 4));
  EXPECT_EQ("data", ReadFile("made.bin"));
  if (!UserAttributesWork(dir_.Path())) return;
  // Its record starts at its first byte and ends committing all four.
  const int fd = open("made.bin", O_RDONLY | O_CLOEXEC);
  const FileOrigin record = ReadFileOrigin(fd);
  close(fd);
  EXPECT_STREQ(record.ETag.Text(), "\"v1\"");
  EXPECT_EQ(record.Committed, 4);
}

// Whether the record went into the record file beside the file, as a run
// asks after the close: where attributes are refused it did, and the
// record file is there; where they work it did not, and none is.
TEST_F(OutputFileTest, TheCloseTellsWhetherTheRecordWentBesideTheFile) {
  RefusedAttributes refused;
  RecordCalls refusing;
  refusing.Attributes = &refused;
  std::vector<std::pair<RecordCalls, bool>> ways = {{refusing, true}};
  if (UserAttributesWork(dir_.Path())) ways.push_back({RecordCalls(), false});
  for (const auto& way : ways) {
    OutputFile file(way.first);
    ASSERT_TRUE(Open(file, "recorded.bin"));
    FileOrigin version;
    version.ETag = "\"v1\"";
    file.KeepRecord(version);
    ASSERT_EQ(4u, file.Write("data", 4));
    EXPECT_TRUE(CloseOutputFile(file, 4));
    EXPECT_EQ(way.second, file.RecordBeside());
    EXPECT_EQ(way.second, FileExists(".recorded.bin.tugline-record"));
    RemoveRecordFile("recorded.bin");
    unlink("recorded.bin");
  }
}

TEST_F(OutputFileTest, DeviceThatExistedIsNeverRemoved) {
  OutputFile file;
  ASSERT_TRUE(Open(file, "/dev/null"));
  EXPECT_FALSE(file.Resuming);
  EXPECT_TRUE(CloseOutputFile(file, 0));
  struct stat info;
  ASSERT_EQ(0, lstat("/dev/null", &info));
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(OutputFileTest, NameThatIsNoLongerARegularFileIsLeftAlone) {
  OutputFile file;
  ASSERT_TRUE(Open(file, "swapped"));
  ASSERT_EQ(0, unlink("swapped"));
  ASSERT_EQ(0, mkdir("swapped", 0755));
  EXPECT_TRUE(CloseOutputFile(file, 0));
  EXPECT_TRUE(FileExists("swapped"));
}

// While one run has the file open, another that opens it is refused with its
// own line and touches nothing: not the bytes written so far, not a fresh
// file that is still empty (which stays for its own run to remove). Once the
// first closes it, the next run resumes from all it wrote.
TEST_F(OutputFileTest, AFileThatAnotherRunWritesIsLeftAlone) {
  const struct {
    const char* name;
    const char* before;  // null: no file of that name
    std::string written;
  } cases[] = {
      {"fresh-empty.bin", nullptr, ""},
      {"fresh.bin", nullptr, "abc"},
      {"resumed.bin", "12345", "678"},
  };
  for (const auto& c : cases) {
    if (c.before != nullptr) WriteFile(c.name, c.before);
    const std::string held = std::string(c.before != nullptr ? c.before : "") + c.written;
    OutputFile first;
    ASSERT_TRUE(Open(first, c.name)) << c.name;
    ASSERT_EQ(c.written.size(), first.Write(c.written.data(), c.written.size())) << c.name;

    OutputFile second;
    EXPECT_FALSE(Open(second, c.name)) << c.name;
    EXPECT_FALSE(second.IsOpen()) << c.name;
    EXPECT_TRUE(second.Busy()) << c.name;
    EXPECT_TRUE(CloseOutputFile(second, 0)) << c.name;
    ASSERT_TRUE(FileExists(c.name)) << c.name;
    EXPECT_EQ(held, ReadFile(c.name)) << c.name;

    ASSERT_EQ(3u, first.Write("end", 3)) << c.name;
    EXPECT_TRUE(CloseOutputFile(first, static_cast<int64_t>(c.written.size()) + 3)) << c.name;
    OutputFile next;
    ASSERT_TRUE(Open(next, c.name)) << c.name;
    EXPECT_TRUE(next.Resuming) << c.name;
    EXPECT_EQ(static_cast<int64_t>(held.size()) + 3, next.ResumeSize) << c.name;
    EXPECT_TRUE(CloseOutputFile(next, 0)) << c.name;
    EXPECT_EQ(held + "end", ReadFile(c.name)) << c.name;
  }
}

// A device is no file of one run: two runs may write /dev/null at once.
TEST_F(OutputFileTest, ADeviceIsNotLocked) {
  OutputFile first;
  OutputFile second;
  ASSERT_TRUE(Open(first, "/dev/null"));
  EXPECT_TRUE(Open(second, "/dev/null"));
  EXPECT_TRUE(CloseOutputFile(second, 0));
  EXPECT_TRUE(CloseOutputFile(first, 0));
}

// The file's record says how many of its bytes are on disk: a file resumes
// from there, its bytes after it are cut off, and one that holds fewer than
// its record says is downloaded again from the start. A file whose record
// names no committed length resumes from its size, as ever. Alike where the
// record is kept in attributes and in the record file beside the file.
TEST_F(OutputFileTest, ResumesFromTheCommittedLength) {
  const struct {
    const char* name;
    int64_t committed;  // -1: the record names none
    bool resuming;
    int64_t resume_size;
    std::string line;
  } cases[] = {
      {"no committed length", -1, true, 10, ""},
      {"all committed", 10, true, 10, ""},
      {"a tail past the committed bytes", 6, true, 6, ""},
      {"nothing committed", 0, false, 0, ""},
      {"more committed than held", 20, false, 0,
       "The record of rec.bin says 20 bytes are on disk, but the file holds 10: downloading it "
       "again from the start\n"},
  };
  RefusedAttributes refused;
  RecordCalls in_record_file;
  in_record_file.Attributes = &refused;
  std::vector<RecordCalls> ways = {in_record_file};
  if (UserAttributesWork(dir_.Path())) ways.push_back(RecordCalls());
  for (const RecordCalls& way : ways) {
    const std::string kind = way.Attributes == &refused ? "record file: " : "attributes: ";
    for (const auto& c : cases) {
      const std::string tag = kind + c.name;
      unlink("rec.bin");
      RemoveRecordFile("rec.bin");
      WriteFile("rec.bin", "0123456789");
      FileOrigin record = Version();
      record.Committed = c.committed;
      {
        int fd = open("rec.bin", O_RDWR);
        OutputRecord(Estring("rec.bin"), fd, *way.Attributes).Write(record);
        close(fd);
      }
      OutputFile file(way);
      ASSERT_TRUE(Open(file, "rec.bin")) << tag;
      EXPECT_EQ(file.Resuming, c.resuming) << tag;
      EXPECT_EQ(file.ResumeSize, c.resume_size) << tag;
      EXPECT_STREQ(file.Origin.Validator().Text(), c.resuming ? "\"v1\"" : "") << tag;
      EXPECT_EQ(ReadFile("rec.bin"), "0123456789") << tag << ": opening changes nothing";
      EXPECT_EQ(file.WrongCommitted() >= 0, !c.line.empty()) << tag;
      EXPECT_TRUE(DropUncommittedBytes(file)) << tag;
      EXPECT_EQ(ReadFile("rec.bin"), std::string("0123456789").substr(0, c.resume_size)) << tag;
      ASSERT_EQ(file.Write("ab", 2), 2u) << tag;
      EXPECT_TRUE(CloseOutputFile(file, 2)) << tag;
      EXPECT_EQ(ReadFile("rec.bin"), std::string("0123456789").substr(0, c.resume_size) + "ab")
          << tag;
    }
  }
  RemoveRecordFile("rec.bin");
}

// Every committed length the record takes follows a sync that began once
// those bytes were written: at the start of a resumed body for the bytes it
// found, on the way as the body passes the pace, and at the close. A fresh
// body starts from 0, which needs no sync.
TEST_F(OutputFileTest, SyncsBeforeEachRaiseOfTheCommittedLength) {
  for (bool resumed : {false, true}) {
    const std::string tag = resumed ? "resumed" : "fresh";
    unlink("rec.bin");
    if (resumed) WriteFile("rec.bin", std::string(100 * kKiB, 'r'));
    LoggedCalls calls;
    RecordCalls with_log;
    with_log.Attributes = &calls;
    with_log.Sync = &calls;
    with_log.Pace = SyncPace{256 * kKiB, kNever};
    const int64_t start = resumed ? 100 * kKiB : 0;
    OutputFile file(with_log);
    ASSERT_TRUE(Open(file, "rec.bin")) << tag;
    file.KeepRecord(Version());
    const std::string block(static_cast<size_t>(64 * kKiB), 'b');
    for (int round = 1; round <= 3; ++round) {
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(file.Write(block.data(), block.size()), block.size());
      }
      ASSERT_TRUE(calls.WaitForCommit(start + round * 256 * kKiB)) << tag << " " << round;
    }
    ASSERT_EQ(file.Write(block.data(), 1000), 1000u);
    ASSERT_TRUE(CloseOutputFile(file, 3 * 256 * kKiB + 1000)) << tag;

    const std::vector<std::string> log = calls.Log();
    ASSERT_FALSE(log.empty()) << tag;
    EXPECT_EQ(log.front(), resumed ? "sync " + std::to_string(start) : "commit 0") << tag;
    EXPECT_EQ(log.back(), "commit " + std::to_string(start + 3 * 256 * kKiB + 1000)) << tag;
    int64_t synced = -1;
    int64_t last = -1;
    for (const std::string& entry : log) {
      const int64_t number = std::stoll(entry.substr(entry.find(' ') + 1));
      if (entry.rfind("sync ", 0) == 0) {
        synced = number;
        continue;
      }
      if (number > 0) {
        EXPECT_GE(synced, number) << tag << ": " << entry << " without its sync";
      }
      EXPECT_GT(number, last) << tag << ": " << entry;
      last = number;
      synced = -1;
    }
  }
}

// Where the file system refuses user attributes, the record goes into the
// record file beside the output, which the next run finds: it resumes the
// recorded version from the committed length. The record file goes when
// the download is complete, or with a created file that stayed empty.
TEST_F(OutputFileTest, KeepsTheRecordBesideAFileWithoutAttributes) {
  RefusedAttributes refused;
  RecordCalls calls;
  calls.Attributes = &refused;
  const std::string record_file = ".rec.bin.tugline-record";
  {
    OutputFile file(calls);
    ASSERT_TRUE(Open(file, "rec.bin"));
    file.KeepRecord(Version());
    ASSERT_EQ(file.Write("partial", 7), 7u);
    EXPECT_TRUE(CloseOutputFile(file, 7));
  }
  EXPECT_NE(ReadFile(record_file).find("user.tugline.committed=7\n"), std::string::npos)
      << ReadFile(record_file);
  {
    OutputFile file(calls);
    ASSERT_TRUE(Open(file, "rec.bin"));
    EXPECT_TRUE(file.Resuming);
    EXPECT_EQ(file.ResumeSize, 7);
    EXPECT_STREQ(file.Origin.Validator().Text(), "\"v1\"");
    EXPECT_STREQ(file.Origin.Url.Text(), "http://host/rec.bin");
    EXPECT_TRUE(CloseOutputFile(file, 0));
  }
  RemoveSpentSideFiles("rec.bin");
  EXPECT_FALSE(FileExists(record_file));
  EXPECT_TRUE(FileExists("rec.bin"));

  OutputFile empty(calls);
  ASSERT_TRUE(Open(empty, "empty.bin"));
  empty.KeepRecord(Version());
  EXPECT_TRUE(FileExists(".empty.bin.tugline-record"));
  EXPECT_TRUE(CloseOutputFile(empty, 0));
  EXPECT_FALSE(FileExists("empty.bin"));
  EXPECT_FALSE(FileExists(".empty.bin.tugline-record"));
}

// A small tmpfs stands in for a full disk.
class OutputFileFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) SKIP_OR_FAIL_UNDER_CI("needs root to mount a small tmpfs");
    mount_point_ = dir_.File("small");
    ASSERT_EQ(0, mkdir(mount_point_.c_str(), 0755));
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      SKIP_OR_FAIL_UNDER_CI(std::string("cannot mount a 64 KiB tmpfs: ") + std::strerror(errno));
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(0, umount2(mount_point_.c_str(), MNT_DETACH));
    }
  }

  TempDir dir_;
  std::string mount_point_;
  bool mounted_ = false;
};

// Small pieces would sit in a stream buffer and be counted before they reach
// the disk; a large block shows the short count of one write. Freeing room
// after the failure must not let later pieces in behind a gap.
TEST_F(OutputFileFullDiskTest, ShortWriteCountsExactlyWhatTheFileHolds) {
  for (size_t piece : {size_t{1000}, size_t{256 * 1024}}) {
    std::string ballast = mount_point_ + "/ballast";
    std::string path = mount_point_ + "/body.bin";
    WriteFile(ballast, std::string(16 * 1024, 'b'));
    std::string body = PatternBytes(256 * 1024);
    OutputFile file;
    file.OutputName = path.c_str();
    ASSERT_TRUE(OpenOutputFile(Estring("http://host/"), file)) << piece;
    size_t accepted = 0;
    while (accepted < body.size() && !file.Failed()) {
      size_t count = std::min(piece, body.size() - accepted);
      size_t written = file.Write(body.data() + accepted, count);
      accepted += written;
      if (written < count) break;
    }
    EXPECT_TRUE(file.Failed()) << piece;
    EXPECT_GT(accepted, 0u) << piece;
    EXPECT_LT(accepted, body.size()) << piece;
    ASSERT_EQ(0, unlink(ballast.c_str())) << piece;
    EXPECT_EQ(0u, file.Write(body.data() + accepted, 4)) << piece;
    EXPECT_TRUE(CloseOutputFile(file, static_cast<int64_t>(accepted))) << piece;
    EXPECT_TRUE(SameBytes(body.substr(0, accepted), ReadFile(path))) << piece;
    ASSERT_EQ(0, unlink(path.c_str())) << piece;
  }
}

}  // namespace
