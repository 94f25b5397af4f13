#include "file/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file/output_lock.h"
#include "file/record_file.h"
#include "url/url.h"

namespace {

// What the name leads to, following links: a dangling link leads to nothing,
// and opening it creates the file it points to.
bool TargetExists(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 || errno != ENOENT;
}

// The file that opening name created: the name itself, or for a link the
// file it leads to (the link is left alone).
Estring CreatedPath(const char* name) {
  struct stat info;
  if (lstat(name, &info) != 0 || !S_ISLNK(info.st_mode)) return name;
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return "";
  Estring path(resolved);
  std::free(resolved);
  return path;
}

bool IsRegularFile(const char* name) {
  struct stat info;
  return lstat(name, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsRegularDescriptor(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

int64_t SizeOfDescriptor(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

// A regular file's size, or -1 for anything else (a device, a pipe), which
// no other run can be resuming.
int64_t RegularFileSize(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

// How the file open on a descriptor is to be written, settled under its
// lock, and the size it resumes from.
enum class Opening { kFresh, kResume, kBusy, kFailed };
struct Settled {
  Opening How;
  int64_t Size = 0;
};

// Another run may be writing the file: its lock says so before a byte of the
// file is touched, which is why the file is opened without truncation. Only
// under the lock does the file's size count: the size seen before it
// (seen_size) may be one that another run has changed since. A fresh file is
// one that is empty under the lock; a file that turned out to hold bytes is
// resumed, appending. Devices and pipes are neither locked nor emptied.
Settled SettleUnderLock(int fd, int64_t seen_size) {
  if (RegularFileSize(fd) < 0) {
    return {seen_size > 0 ? Opening::kResume : Opening::kFresh, seen_size};
  }
  if (TakeWriteLock(fd) == WriteLock::kBusy) return {Opening::kBusy};
  const int64_t size = RegularFileSize(fd);
  // Empty already: a truncation would change no byte, and on ext4 it makes
  // the close flush the new bytes to the disk, a wait for every download.
  if (size <= 0) return {Opening::kFresh};
  // Opened for appending already when it was seen with bytes.
  if (seen_size > 0) return {Opening::kResume, size};
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_APPEND) != 0) return {Opening::kFailed};
  return {Opening::kResume, size};
}

// The stream over fd, unbuffered: a byte that Write counts has reached the
// system, so the count stays exact when the disk fills up. A stream that
// cannot be made so would break that promise and is not used: nullptr then,
// with fd closed.
std::FILE* UnbufferedStream(int fd, const char* mode) {
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  if (std::setvbuf(stream, nullptr, _IONBF, 0) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

}  // namespace

int64_t FileSize(const char* name) {
  struct stat info;
  if (stat(name, &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

Estring DerivedOutputName(const Estring& target_text) {
  int32_t start = target_text.FindLast('/') + 1;
  UserInfoSpan user_info = FindUserInfo(target_text);
  if (user_info.HasPassword && start <= user_info.End) start = user_info.End + 1;
  Estring name = target_text.Mid(static_cast<uint32_t>(start), 0);
  if (name == "") name = "index.html";
  return name;
}

OutputFile::~OutputFile() {
  committer_.Finish();
  if (Stream != nullptr) std::fclose(Stream);
}

int OutputFile::Descriptor() const { return Stream != nullptr ? fileno(Stream) : -1; }

size_t OutputFile::Write(const char* data, size_t count) {
  // After a refused write nothing more goes in, so the file stays an exact
  // prefix of the body and a later run resumes at the right byte.
  if (Stream == nullptr || WriteFailed) return 0;
  made_empty_ = false;
  size_t accepted = 0;
  while (accepted < count) {
    size_t written = std::fwrite(data + accepted, 1, count - accepted, Stream);
    accepted += written;
    if (accepted == count) break;
    if (std::ferror(Stream) && errno == EINTR) {
      std::clearerr(Stream);
      continue;
    }
    WriteFailed = true;
    break;
  }
  end_ += static_cast<int64_t>(accepted);
  committer_.Reached(end_);
  return accepted;
}

size_t OutputFile::TakeFromPipe(int pipe_read_end, size_t count, bool& refused) {
  refused = false;
  if (Stream == nullptr || WriteFailed) return 0;
  made_empty_ = false;
  int fd = fileno(Stream);
  if (!PositionForSplice(fd)) {
    refused = true;
    return 0;
  }
  size_t accepted = 0;
  while (accepted < count) {
    ssize_t moved = splice(pipe_read_end, nullptr, fd, nullptr, count - accepted, SPLICE_F_MOVE);
    if (moved > 0) {
      accepted += static_cast<size_t>(moved);
    } else if (moved < 0 && errno == EINTR) {
      continue;
    } else if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
      refused = true;
      break;
    } else {
      WriteFailed = true;
      break;
    }
  }
  end_ += static_cast<int64_t>(accepted);
  committer_.Reached(end_);
  return accepted;
}

bool OutputFile::PositionForSplice(int fd) {
  if (PositionedForSplice) return true;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  if ((flags & O_APPEND) != 0) {
    // A descriptor given in append mode (a shell's >>) may be shared with
    // other programs, whose mode is not the run's to change: Write serves.
    if (GivenDescriptor) return false;
    // A file opened by name for appending, to resume it or to write it again
    // from the start once cut: from its end on, every byte, those of Write
    // included, lands after the existing ones.
    if (lseek(fd, 0, SEEK_END) < 0 || fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return false;
  }
  PositionedForSplice = true;
  return true;
}

// A committed length of 0 leaves nothing to resume; one beyond the size
// cannot be the file's.
void OutputFile::StartEmpty() {
  found_size_ = 0;
  ResumeSize = 0;
  Resuming = false;
  Origin = FileOrigin();
  record_.reset();
  wrong_committed_ = -1;
  WriteFailed = false;
  PositionedForSplice = false;
  made_empty_ = false;
}

void OutputFile::ResumeFromRecord() {
  const int fd = fileno(Stream);
  if (IsRegularDescriptor(fd)) {
    record_.reset(new OutputRecord(OutputName, fd, *calls_.Attributes));
  }
  Origin = found_size_ > 0 && record_ ? record_->Read() : FileOrigin();
  const int64_t committed = Origin.Committed;
  wrong_committed_ = committed > found_size_ ? committed : -1;
  ResumeSize = committed < 0 ? found_size_ : (wrong_committed_ >= 0 ? 0 : committed);
  Resuming = ResumeSize > 0;
  if (!Resuming) Origin = FileOrigin();
}

bool OpenOutputFile(const Estring& target_text, OutputFile& file) {
  if (file.OutputName == "") file.OutputName = DerivedOutputName(target_text);
  const char* name = file.OutputName.Text();
  file.CreatedByRun = !TargetExists(name);
  file.found_size_ = FileSize(name);
  file.ResumeSize = file.found_size_;
  file.Resuming = file.found_size_ > 0;
  file.record_.reset();
  file.wrong_committed_ = -1;
  file.WriteFailed = false;
  file.PositionedForSplice = false;
  file.made_empty_ = false;
  // The modes of fopen's "ab" and "wb", but for the truncation, which waits
  // for the lock.
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC | (file.Resuming ? O_APPEND : 0), 0666);
  const Settled settled =
      fd >= 0 ? SettleUnderLock(fd, file.ResumeSize) : Settled{Opening::kFailed};
  file.BusyFile = settled.How == Opening::kBusy;
  if (settled.How == Opening::kBusy || settled.How == Opening::kFailed) {
    if (fd >= 0) close(fd);
    return false;
  }
  file.found_size_ = settled.How == Opening::kResume ? settled.Size : 0;
  file.ResumeSize = file.found_size_;
  file.Resuming = settled.How == Opening::kResume;
  // A file that holds bytes under the lock was made by another run.
  if (file.Resuming) file.CreatedByRun = false;
  file.Stream = UnbufferedStream(fd, file.Resuming ? "ab" : "wb");
  if (file.Stream == nullptr) return false;
  if (file.CreatedByRun) file.CreatedFile = CreatedPath(name);
  file.ResumeFromRecord();
  return true;
}

bool LeaveOutputFileForBody(const Estring& target_text, OutputFile& file) {
  if (file.OutputName == "") file.OutputName = DerivedOutputName(target_text);
  if (TargetExists(file.OutputName.Text())) return false;
  file.StartEmpty();
  return true;
}

bool CreateOutputFile(OutputFile& file) {
  const char* name = file.OutputName.Text();
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Another run may open the file between its making and the lock; the
  // one that takes the lock writes it.
  file.BusyFile = TakeWriteLock(fd) == WriteLock::kBusy;
  if (file.BusyFile) {
    close(fd);
    return false;
  }
  file.CreatedByRun = true;
  file.CreatedFile = file.OutputName;
  file.StartEmpty();
  file.Stream = UnbufferedStream(fd, "wb");
  if (file.Stream == nullptr) {
    std::remove(name);
    return false;
  }
  file.record_.reset(new OutputRecord(file.OutputName, fd, *file.calls_.Attributes));
  file.made_empty_ = true;
  return true;
}

bool OpenOutputDescriptor(int fd, const Estring& name, OutputFile& file) {
  file.OutputName = name;
  file.GivenDescriptor = true;
  file.CreatedByRun = false;
  file.StartEmpty();
  file.Stream = fd >= 0 ? UnbufferedStream(fd, "wb") : nullptr;
  return file.Stream != nullptr;
}

void OutputFile::KeepRecord(const FileOrigin& version) {
  if (!record_) return;
  const int fd = fileno(Stream);
  // Every byte goes to the end, which side files appended to since the
  // file was opened may have moved.
  end_ = made_empty_ ? 0 : SizeOfDescriptor(fd);
  made_empty_ = false;
  FileOrigin record = version;
  // A resumed file's bytes were committed by the run that wrote them, or
  // not at all (a file without a record): a sync makes sure of them.
  record.Committed = end_ > 0 && calls_.Sync->SyncData(fd) != 0 ? 0 : end_;
  record_->Write(record);
  committer_.Start(fd, record.Committed, *record_);
}

bool OutputFile::CommitNow(int64_t end) {
  made_empty_ = false;
  if (!record_ || Stream == nullptr || calls_.Sync->SyncData(fileno(Stream)) != 0) return false;
  record_->Commit(end);
  return true;
}

bool DropUncommittedBytes(OutputFile& file) {
  if (file.Stream == nullptr || file.found_size_ <= file.ResumeSize) return true;
  if (ftruncate(fileno(file.Stream), file.ResumeSize) != 0) return false;
  file.found_size_ = file.ResumeSize;
  return true;
}

bool CloseOutputFile(OutputFile& file, int64_t bytes_written) {
  if (file.Stream == nullptr) return true;
  file.pending_commit_ = -1;
  if (file.DeferLastSync) {
    file.pending_commit_ = file.committer_.FinishLater();
  } else {
    file.committer_.Finish();
  }
  bool closed = std::fclose(file.Stream) == 0;
  file.Stream = nullptr;
  file.record_beside_ = file.record_ && file.record_->InRecordFile();
  file.record_.reset();
  const char* created = file.CreatedFile.Text();
  if (bytes_written == 0 && file.CreatedByRun && IsRegularFile(created)) {
    std::remove(created);
    RemoveRecordFile(file.OutputName);
  }
  return closed;
}
