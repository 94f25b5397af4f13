#include "file/side_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file/beside_names.h"
#include "file/record_file.h"

namespace {

constexpr char kRangeName[] = "user.tugline.range";
constexpr char kInfix[] = ".tugline-";

// Plain decimal digits only; -1 otherwise.
int64_t ParseCount(const std::string& text) {
  if (text.empty() || text.size() > 18) return -1;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

std::string RangeText(int64_t first, int64_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

bool ReadRange(int fd, int64_t& first, int64_t& last) {
  char value[64];
  ssize_t size = fgetxattr(fd, kRangeName, value, sizeof value - 1);
  if (size <= 0) return false;
  const std::string text(value, static_cast<size_t>(size));
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  first = ParseCount(text.substr(0, dash));
  last = ParseCount(text.substr(dash + 1));
  return first >= 0 && last >= first;
}

bool WriteRange(int fd, int64_t first, int64_t last) {
  const std::string text = RangeText(first, last);
  return fsetxattr(fd, kRangeName, text.data(), text.size(), 0) == 0;
}

int64_t SizeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
}

// Count bytes from offset From of one file to offset To of another.
struct CopyRun {
  int64_t From;
  int64_t To;
  int64_t Count;
};

// The bytes that copy_file_range cannot move (another file system, an old
// kernel) go through a small buffer instead.
bool CopyThroughBuffer(int from, int to, CopyRun run) {
  char buffer[64 * 1024];
  while (run.Count > 0) {
    const size_t want = run.Count < static_cast<int64_t>(sizeof buffer) ? run.Count : sizeof buffer;
    ssize_t got = pread(from, buffer, want, run.From);
    if (got <= 0) return false;
    ssize_t put = pwrite(to, buffer, static_cast<size_t>(got), run.To);
    if (put != got) return false;
    run.From += got;
    run.To += got;
    run.Count -= got;
  }
  return true;
}

// Without its record a side file could never be trusted again. A new one
// holds no byte yet.
bool WriteRecord(int fd, const SideRecord& record) {
  FileOrigin origin = record.Origin;
  origin.Committed = 0;
  RecordFileOrigin(fd, origin);
  return WriteRange(fd, record.First, record.Last) && !ReadFileOrigin(fd).IsEmpty();
}

// The file is made without a name in its folder and linked under path only
// once its record is written, so that a run killed meanwhile leaves no side
// file without one. -1 when the file system cannot make unnamed files (or
// another step failed), and the caller makes it under its name at once.
int CreateRecordedUnnamed(const std::string& folder, const std::string& path,
                          const SideRecord& record) {
  int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  unlink(path.c_str());
  if (!WriteRecord(fd, record) ||
      linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The bytes of a side file found that are known to be on disk: its size, or
// its committed count once it is cut back to that; -1 when its record is
// wrong (it holds fewer) or the cut failed.
int64_t CommittedHeld(int fd, int64_t size, int64_t committed) {
  if (committed < 0 || size < 0) return size;
  if (size < committed) return -1;
  if (size > committed && ftruncate(fd, committed) != 0) return -1;
  return committed;
}

}  // namespace

SideFile::SideFile(int fd, const Estring& path, const SideRecord& record, int64_t held)
    : fd_(fd), path_(path), record_(record), held_(held), committer_(SystemDataSync(), SyncPace()) {
  committer_.Start(fd_, held_, *this);
}

// A cut run leaves the file for the next one, with all it holds committed.
SideFile::~SideFile() {
  committer_.Finish();
  close(fd_);
}

void SideFile::Commit(int64_t length) { RecordCommittedLength(fd_, length); }

std::unique_ptr<SideFile> SideFile::Create(const Estring& output_name, const SideRecord& record) {
  const BesideNames parts = BesideNamesOf(output_name);
  const std::string path = parts.Folder + parts.Prefix + std::to_string(record.First);
  int fd = CreateRecordedUnnamed(parts.Folder, path, record);
  if (fd < 0) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    if (!WriteRecord(fd, record)) {
      close(fd);
      unlink(path.c_str());
      return nullptr;
    }
  }
  return std::unique_ptr<SideFile>(new SideFile(fd, path.c_str(), record, 0));
}

std::vector<std::unique_ptr<SideFile>> SideFile::FindAll(const Estring& output_name) {
  std::vector<std::unique_ptr<SideFile>> found;
  const BesideNames parts = BesideNamesOf(output_name);
  DIR* folder = opendir(parts.Folder.empty() ? "." : parts.Folder.c_str());
  if (folder == nullptr) return found;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.compare(0, parts.Prefix.size(), parts.Prefix) != 0) continue;
    const std::string suffix = name.substr(parts.Prefix.size());
    // The new version of --update is a file of its own, never a segment.
    if (IsRecordFileSuffix(suffix) || suffix == kUpdateSuffix) continue;
    const std::string path = parts.Folder + name;
    const int64_t named_first = ParseCount(suffix);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    int64_t first = -1;
    int64_t last = -1;
    const FileOrigin origin = ReadFileOrigin(fd);
    const int64_t held = CommittedHeld(fd, SizeOf(fd), origin.Committed);
    if (named_first < 0 || !ReadRange(fd, first, last) || first != named_first || held < 0 ||
        held > last - first + 1 || origin.Validator().Length() == 0) {
      close(fd);
      unlink(path.c_str());
      continue;
    }
    found.emplace_back(new SideFile(fd, path.c_str(), {first, last, origin}, held));
  }
  closedir(folder);
  return found;
}

void SideFile::ShortenTo(int64_t last) {
  record_.Last = last;
  WriteRange(fd_, record_.First, record_.Last);
}

int64_t SideFile::WriteAt(int64_t offset, const char* data, int64_t count) {
  int64_t written = 0;
  while (written < count) {
    ssize_t put =
        pwrite(fd_, data + written, static_cast<size_t>(count - written), offset + written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    written += put;
  }
  if (offset + written > held_) held_ = offset + written;
  committer_.Reached(held_);
  return written;
}

bool SideFile::CopyTo(int output_fd, int64_t from, int64_t count, int64_t output_offset) const {
  loff_t in = from;
  loff_t out = output_offset;
  const int64_t end = from + count;
  while (in < end) {
    ssize_t moved = copy_file_range(fd_, &in, output_fd, &out, static_cast<size_t>(end - in), 0);
    if (moved > 0) continue;
    if (moved < 0 && errno == EINTR) continue;
    if (moved == 0) return false;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    return CopyThroughBuffer(fd_, output_fd, {in, out, end - in});
  }
  return true;
}

void SideFile::Remove() {
  committer_.Abandon();
  unlink(path_.Text());
}

bool SameVersion(const FileOrigin& a, const FileOrigin& b) {
  return ExactlyEqual(a.Url, b.Url) && ExactlyEqual(a.ETag, b.ETag) &&
         ExactlyEqual(a.LastModified, b.LastModified) && a.Length == b.Length;
}

bool IsSpent(const SideFile& side, const FileOrigin& record, int64_t size) {
  return !SameVersion(side.Origin(), record) || side.First() + side.Held() <= size;
}

void RemoveSpentSideFiles(const Estring& output_name) {
  RemoveRecordFile(output_name);
  const int fd = open(output_name.Text(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const FileOrigin record = ReadFileOrigin(fd);
  const int64_t size = SizeOf(fd);
  close(fd);
  if (size < 0) return;
  for (auto& side : SideFile::FindAll(output_name)) {
    if (IsSpent(*side, record, size)) side->Remove();
  }
}

std::vector<Estring> SideFileOwners(const Estring& path) {
  const std::string text = path.Text();
  const size_t slash = text.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::vector<Estring> owners;
  if (text.compare(start, 1, ".") != 0) return owners;
  const std::string folder = text.substr(0, start);
  for (size_t at = text.find(kInfix, start + 2); at != std::string::npos;
       at = text.find(kInfix, at + 1)) {
    owners.push_back((folder + text.substr(start + 1, at - start - 1)).c_str());
  }
  return owners;
}

std::unordered_set<std::string> OwnersWithSideFiles(const std::vector<std::string>& folders) {
  std::unordered_set<std::string> owners;
  for (const std::string& folder_name : folders) {
    DIR* folder = opendir(folder_name.empty() ? "." : folder_name.c_str());
    if (folder == nullptr) continue;
    while (const dirent* entry = readdir(folder)) {
      for (const Estring& owner : SideFileOwners((folder_name + entry->d_name).c_str())) {
        owners.insert(owner.Text());
      }
    }
    closedir(folder);
  }
  return owners;
}

void RemoveSideFiles(const std::vector<std::unique_ptr<SideFile>>& sides) {
  for (auto& side : sides) side->Remove();
}

AbsorbedSideFiles AbsorbSideFiles(OutputFile& file) {
  int64_t resume_size = file.ResumeSize;
  if (!file.KeepsOrigin()) return {resume_size, {}};
  std::vector<std::unique_ptr<SideFile>> sides = SideFile::FindAll(file.OutputName);
  if (!file.Resuming || file.Origin.Validator().Length() == 0) {
    RemoveSideFiles(sides);
    return {resume_size, {}};
  }
  std::vector<std::unique_ptr<SideFile>> appended;
  int fd = open(file.OutputName.Text(), O_WRONLY | O_CLOEXEC);
  for (bool appending = true; appending && fd >= 0;) {
    appending = false;
    for (auto& side : sides) {
      if (!side || !SameVersion(side->Origin(), file.Origin)) continue;
      // A cut run may have copied the first bytes of a side file already.
      const int64_t end = side->First() + side->Held();
      if (side->First() > resume_size || end <= resume_size) continue;
      const int64_t from = resume_size - side->First();
      if (!side->CopyTo(fd, from, side->Held() - from, resume_size)) break;
      resume_size = end;
      appended.push_back(std::move(side));
      appending = true;
    }
  }
  if (fd >= 0) close(fd);
  // Their bytes are safe only once the output file's are on disk; until
  // then the side files are the copy that a crash leaves.
  if (!appended.empty() && file.CommitNow(resume_size)) RemoveSideFiles(appended);
  std::vector<std::unique_ptr<SideFile>> kept;
  for (auto& side : sides) {
    if (!side) continue;
    if (IsSpent(*side, file.Origin, resume_size)) {
      side->Remove();
    } else {
      kept.push_back(std::move(side));
    }
  }
  return {resume_size, std::move(kept)};
}
