#include "file/commit_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file/file_origin.h"
#include "file/output_record.h"
#include "testing/file_attributes.h"
#include "testing/temp_dir.h"

namespace {

// A file with a record that commits nothing yet, as a download whose last
// sync waits leaves it.
void WriteUncommitted(const std::string& path, const std::string& bytes) {
  WriteFile(path, bytes);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  FileOrigin record;
  record.ETag = "\"v1\"";
  record.Length = static_cast<int64_t>(bytes.size());
  record.Committed = 0;
  OutputRecord(path.c_str(), fd, SystemFileAttributes()).Write(record);
  close(fd);
}

int64_t CommittedOf(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int64_t committed = OutputRecord(path.c_str(), fd, SystemFileAttributes()).Read().Committed;
  close(fd);
  return committed;
}

// Each file's length is raised once the batch synced them; one that no
// longer holds the bytes it waited with is left as it is.
TEST(CommitBatch, RaisesEachLengthAfterTheSync) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string a = dir.File("a.bin");
  const std::string b = dir.File("b.bin");
  const std::string cut = dir.File("cut.bin");
  WriteUncommitted(a, std::string(100, 'a'));
  WriteUncommitted(b, std::string(5000, 'b'));
  WriteUncommitted(cut, std::string(300, 'c'));
  CommitBatch batch;
  batch.Add(a.c_str(), 100);
  batch.Add(b.c_str(), 5000);
  batch.Add(cut.c_str(), 300);
  ASSERT_EQ(0, truncate(cut.c_str(), 200));
  EXPECT_EQ(0, CommittedOf(a)) << "nothing is raised before the batch runs";
  batch.Commit();
  EXPECT_EQ(100, CommittedOf(a));
  EXPECT_EQ(5000, CommittedOf(b));
  EXPECT_EQ(0, CommittedOf(cut));
  // The length alone changed: the rest of the record is as it was.
  const int fd = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  const FileOrigin record = ReadFileOrigin(fd);
  close(fd);
  EXPECT_STREQ(record.ETag.Text(), "\"v1\"");
  EXPECT_EQ(record.Length, 5000);
}

// A file gone before the batch runs leaves the sync of its file system to
// the next file on it, whose length is raised.
TEST(CommitBatch, AFileGoneMeanwhileLeavesTheOthersToBeRaised) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const std::string gone = dir.File("gone.bin");
  const std::string kept = dir.File("kept.bin");
  WriteUncommitted(gone, std::string(10, 'g'));
  WriteUncommitted(kept, std::string(20, 'k'));
  CommitBatch batch;
  batch.Add(gone.c_str(), 10);
  batch.Add(kept.c_str(), 20);
  ASSERT_EQ(0, unlink(gone.c_str()));
  batch.Commit();
  EXPECT_EQ(20, CommittedOf(kept));
}

// Full batches go to the batch's thread while files are still added; once
// Commit returns every file's length is raised, those of the full batches
// and the rest alike.
TEST(CommitBatch, FullBatchesAreCommittedBesideTheAddingAndAllByTheEnd) {
  TempDir dir;
  if (!UserAttributesWork(dir.Path())) GTEST_SKIP() << "no user attributes in " << dir.Path();
  const size_t count = 2 * CommitBatch::kMostWaiting + 3;
  std::vector<std::string> paths;
  for (size_t i = 0; i < count; ++i) {
    paths.push_back(dir.File("f" + std::to_string(i) + ".bin"));
    WriteUncommitted(paths.back(), std::string(i % 7 + 1, 'f'));
  }
  CommitBatch batch;
  for (size_t i = 0; i < count; ++i) batch.Add(paths[i].c_str(), static_cast<int64_t>(i % 7 + 1));
  batch.Commit();
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(static_cast<int64_t>(i % 7 + 1), CommittedOf(paths[i])) << paths[i];
  }
  // A batch used again after its Commit commits the new files too.
  const std::string again = dir.File("again.bin");
  WriteUncommitted(again, "again");
  batch.Add(again.c_str(), 5);
  batch.Commit();
  EXPECT_EQ(5, CommittedOf(again));
}

}  // namespace
