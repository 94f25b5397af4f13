#include "driver/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testing/compare.h"
#include "testing/temp_dir.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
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

TEST_F(OutputFileTest, MissingFileIsCreatedFresh) {
  OutputFile file;
  ASSERT_TRUE(Open(file, "fresh.bin"));
  EXPECT_FALSE(file.Resuming);
  EXPECT_EQ(0, file.ResumeSize);
  EXPECT_EQ(5u, file.Write("hello", 5));
  EXPECT_FALSE(file.Failed());
  EXPECT_TRUE(CloseOutputFile(file, 5));
  EXPECT_EQ("hello", ReadFile("fresh.bin"));
}

TEST_F(OutputFileTest, EmptyFileIsRewrittenFromTheStart) {
  WriteFile("empty.bin", "");
  OutputFile file;
  ASSERT_TRUE(Open(file, "empty.bin"));
  EXPECT_FALSE(file.Resuming);
  EXPECT_EQ(3u, file.Write("abc", 3));
  EXPECT_TRUE(CloseOutputFile(file, 3));
  EXPECT_EQ("abc", ReadFile("empty.bin"));
}

TEST_F(OutputFileTest, NonEmptyFileIsResumedAndAppended) {
  WriteFile("part.bin", "12345");
  OutputFile file;
  ASSERT_TRUE(Open(file, "part.bin"));
  EXPECT_TRUE(file.Resuming);
  EXPECT_EQ(5, file.ResumeSize);
  EXPECT_EQ(3u, file.Write("678", 3));
  EXPECT_TRUE(CloseOutputFile(file, 3));
  EXPECT_EQ("12345678", ReadFile("part.bin"));
}

TEST_F(OutputFileTest, LargeBlocksArriveWholeAndInOrder) {
  std::string body = Pattern(3 * 300 * 1024 + 17);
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

TEST_F(OutputFileTest, UnopenableFileWritesTheErrorLine) {
  ASSERT_EQ(0, mkdir("folder", 0755));
  WriteFile("folder/inside", "x");  // the folder has a size: "ab" is tried
  const struct {
    std::string name;
    bool resuming;
  } cases[] = {
      {dir_.File("missing/file.bin"), false},
      {"folder", true},
  };
  for (const auto& c : cases) {
    OutputFile file;
    testing::internal::CaptureStdout();
    bool opened = Open(file, c.name);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened) << c.name;
    EXPECT_EQ("Error: unable to create file " + c.name + "\n", console) << c.name;
    EXPECT_EQ(c.resuming, file.Resuming) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    EXPECT_TRUE(CloseOutputFile(file, 0)) << c.name;
  }
  EXPECT_FALSE(FileExists(dir_.File("missing")));
  EXPECT_TRUE(FileExists("folder/inside"));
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

TEST_F(OutputFileTest, FileOfThreeGibibytesResumesAtItsFullSize) {
  const int64_t size = 3221225472;
  int fd = open("big.bin", O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, size)) << std::strerror(errno);
  close(fd);
  OutputFile file;
  ASSERT_TRUE(Open(file, "big.bin"));
  EXPECT_TRUE(file.Resuming);
  EXPECT_EQ(size, file.ResumeSize);
  EXPECT_EQ(1u, file.Write("z", 1));
  EXPECT_TRUE(CloseOutputFile(file, 1));
  EXPECT_EQ(size + 1, FileSize("big.bin"));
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
    std::string body = Pattern(256 * 1024);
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
