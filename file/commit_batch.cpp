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

// Every byte of a batch reached the system before its sync began.
void CommitFiles(const std::vector<std::pair<std::string, int64_t>>& files) {
  const std::set<dev_t> failed = SyncFileSystemsOf(files);
  for (const auto& file : files) CommitOne(file.first, file.second, failed);
}

}  // namespace

CommitBatch::~CommitBatch() {
  Commit();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CommitBatch::Add(const Estring& output_name, int64_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.emplace_back(output_name.Text(), length);
  if (waiting_.size() < kMostWaiting) return;
  HandOverWaiting();
  if (!thread_.joinable()) thread_ = std::thread(&CommitBatch::CommitHanded, this);
}

void CommitBatch::HandOverWaiting() {
  handed_.push_back(std::move(waiting_));
  waiting_.clear();
  changed_.notify_all();
}

void CommitBatch::Commit() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) {
    Files files;
    files.swap(waiting_);
    lock.unlock();
    if (!files.empty()) CommitFiles(files);
    return;
  }
  if (!waiting_.empty()) HandOverWaiting();
  changed_.wait(lock, [this] { return handed_.empty() && !committing_; });
}

void CommitBatch::CommitHanded() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !handed_.empty() || ending_; });
    if (handed_.empty()) return;
    Files files = std::move(handed_.front());
    handed_.erase(handed_.begin());
    committing_ = true;
    lock.unlock();
    CommitFiles(files);
    lock.lock();
    committing_ = false;
    changed_.notify_all();
  }
}
