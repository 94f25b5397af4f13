#include "file/commit_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "file/data_sync.h"
#include "file/file_origin.h"
#include "file/output_record.h"

namespace {

// One syncfs for each file system that holds a file of the batch; the file
// systems whose sync failed. A file's own is asked of its name, and only
// the first file of each is opened for the sync.
std::set<dev_t> SyncFileSystemsOf(const std::vector<std::pair<std::string, int64_t>>& files) {
  std::set<dev_t> synced;
  std::set<dev_t> failed;
  for (const auto& file : files) {
    struct stat info;
    if (stat(file.first.c_str(), &info) != 0 || synced.count(info.st_dev) > 0) continue;
    // A file gone meanwhile leaves its file system to the next one on it.
    const int fd = open(file.first.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    synced.insert(info.st_dev);
    if (SystemDataSync().SyncFileSystem(fd) != 0) failed.insert(info.st_dev);
    close(fd);
  }
  return failed;
}

// A sync that failed raises nothing.
void CommitOne(const std::string& name, int64_t length, const std::set<dev_t>& failed) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= length &&
      failed.count(info.st_dev) == 0) {
    OutputRecord record(name.c_str(), fd, SystemFileAttributes());
    if (record.ReadCommitted() < length) record.Commit(length);
  }
  close(fd);
}

}  // namespace

void CommitBatch::Add(const Estring& output_name, int64_t length) {
  bool full;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.emplace_back(output_name.Text(), length);
    full = waiting_.size() >= kMostWaiting;
  }
  if (full) Commit();
}

void CommitBatch::Commit() {
  std::vector<std::pair<std::string, int64_t>> files;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    files.swap(waiting_);
  }
  if (files.empty()) return;
  // Every byte that waited reached the system before the sync began.
  const std::set<dev_t> failed = SyncFileSystemsOf(files);
  for (const auto& file : files) CommitOne(file.first, file.second, failed);
}
