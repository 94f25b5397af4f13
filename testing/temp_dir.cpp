/*
 * Gives tests a temporary folder and helpers that write, read, measure and generate files. For a
 * missing file the reading helpers return an empty string, false or -1 instead of throwing.
 * PatternBytes makes repeatable contents, so a test can compare them with what ReadFile or
 * FileTail returns.
 */
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tugline-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy ending in a null byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // With an error code passed, remove_all reports file system errors there instead of throwing
  // from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return path_ + "/" + name; }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Large reads straight into the string: a stream copy of an 8 MiB file
// takes a tenth of a second under the thread sanitizer, and the tests read
// many of them.
std::string ReadFile(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat info;
  if (fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<size_t>(info.st_size));
  constexpr size_t kBlock = 1 << 20;
  for (;;) {
    const size_t size = content.size();
    content.resize(size + kBlock);
    const ssize_t got = read(fd, &content[size], kBlock);
    // Trimming comes before the EINTR check, so a retry starts again from the unchanged size.
    content.resize(size + static_cast<size_t>(got > 0 ? got : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
  }
  close(fd);
  return content;
}

bool FileExists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a dangling symbolic link counts as existing here, while
  // FileSize gives -1 for it.
  return lstat(path.c_str(), &info) == 0;
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

std::string FileTail(const std::string& path, size_t count) {
  const int64_t size = FileSize(path);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string tail(count, '\0');
  // With 4 bytes in the file and a count of 10 the offset is -6; pread fails and the result is "".
  ssize_t read_count = pread(fd, &tail[0], count, size - static_cast<int64_t>(count));
  close(fd);
  return read_count == static_cast<ssize_t>(count) ? tail : "";
}

std::string PatternBytes(size_t size, uint32_t salt) {
  std::mt19937 generator(static_cast<uint32_t>(size) ^ (salt * 0x9e3779b9u));
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 4) {
    uint32_t word = generator();
    // Each word is spent low byte first; for size 6 the second word fills only positions 4 and 5.
    for (size_t j = i; j < i + 4 && j < size; ++j, word >>= 8) bytes[j] = static_cast<char>(word);
  }
  return bytes;
}

std::vector<std::string> SideFileNames(const std::string& dir, const std::string& output_name) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // rfind from position 0 can match only at the start of the name.
    if (name.rfind("." + output_name + ".tugline-", 0) == 0) names.push_back(name);
  }
  return names;
}
