/*
 * Turns a small text file beside an output file into an in-memory list of named values and back.
 * The constructor reads and parses the file once; Get, Set and Remove then touch only that list,
 * so changes last only if Save is called afterwards. Save and RemoveRecordFile derive the same two
 * paths, the record and its temporary file, from the output name.
 */
#include "file/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/beside_names.h"

namespace {

constexpr char kSuffix[] = "record";
constexpr char kTemporaryEnd[] = ".new";
// A record is some hundred bytes; more is no record of ours.
constexpr size_t kMaxRecordSize = 16 * 1024;

std::string PathOf(const Estring& output_name) {
  const BesideNames names = BesideNamesOf(output_name);
  return names.Folder + names.Prefix + kSuffix;
}

// An output name without a folder gives an empty string, which cannot be opened for the folder
// sync, so "." stands for it.
std::string FolderOf(const Estring& output_name) {
  const std::string folder = BesideNamesOf(output_name).Folder;
  return folder.empty() ? "." : folder;
}

std::string ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  std::string text;
  char block[4096];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || text.size() + static_cast<size_t>(got) > kMaxRecordSize) break;
    text.append(block, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t put = write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a failure, so the loop cannot spin.
    if (put <= 0) return false;
    written += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

RecordFile::RecordFile(const Estring& output_name)
    : path_(PathOf(output_name)), folder_(FolderOf(output_name)) {
  const std::string text = ReadSmallFile(path_);
  size_t at = 0;
  // A last line without a line end still counts: in "a=1\nb=2" the second search finds none, end
  // becomes 7 and at 8, which ends the loop.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t equals = line.find('=');
    // Only the first equals sign divides, so a value such as "a=b" in quotes keeps its own.
    if (equals != std::string::npos)
      entries_.emplace_back(line.substr(0, equals), line.substr(equals + 1));
    at = end + 1;
  }
}

AttributeRead RecordFile::Get(int, const char* name, char* value, size_t capacity) {
  for (const auto& entry : entries_) {
    if (entry.first != name) continue;
    const size_t size = entry.second.size();
    // Capacity 0 asks for the size alone; value is not touched.
    if (capacity == 0) return {0, size};
    if (size > capacity) return {ERANGE, size};
    entry.second.copy(value, size);
    return {0, size};
  }
  return {ENODATA, 0};
}

int RecordFile::Set(int fd, const char* name, const char* value, size_t size) {
  const std::string text(value, size);
  // The length 2 is needed, as the zero byte would otherwise end the literal. Refusing before
  // Remove leaves an earlier value in the list.
  if (text.find_first_of(std::string("\n\0", 2)) != std::string::npos) return EINVAL;
  Remove(fd, name);
  entries_.emplace_back(name, text);
  return 0;
}

int RecordFile::Remove(int, const char* name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != name) continue;
    entries_.erase(it);
    return 0;
  }
  return ENODATA;
}

bool RecordFile::Save() const {
  std::string text;
  for (const auto& entry : entries_) text += entry.first + "=" + entry.second + "\n";
  const std::string temporary = path_ + kTemporaryEnd;
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool written = WriteAll(fd, text) && fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  written = close(fd) == 0 && written;
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename is on disk once the folder is.
  return SyncFolder(folder_);
}

bool IsRecordFileSuffix(const std::string& suffix) {
  return suffix == kSuffix || suffix == std::string(kSuffix) + kTemporaryEnd;
}

// An unlink takes the folder's lock for writing even when there is nothing
// to remove, and downloads side by side into one folder wait for each
// other there; a look for the name does not.
void RemoveRecordFile(const Estring& output_name) {
  const std::string path = PathOf(output_name);
  for (const std::string& name : {path, path + kTemporaryEnd}) {
    // Any error but ENOENT leaves the name's absence unproven, so the unlink is still tried.
    if (faccessat(AT_FDCWD, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      unlink(name.c_str());
    }
  }
}
