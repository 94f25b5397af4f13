// Test fixtures shared by the test programs: folders and files.
//
// TempDir: a fresh folder under $TMPDIR (or /tmp) that is removed with all
// its contents when the object goes away. The functions after it read and
// write whole files, and wait for a file another process writes.
#ifndef TUGLINE_TESTING_TEMP_DIR_H
#define TUGLINE_TESTING_TEMP_DIR_H

#include <cstdint>
#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Writes bytes to a file, replacing it; reads a whole file ("" if missing).
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// The size of the file a path leads to, -1 when there is none.
int64_t FileSize(const std::string& path);
// Waits until the file at path holds size bytes, woken by every change in
// its folder (inotify), so it returns as soon as a writer got there; false
// when time_limit_ms passed first.
bool WaitForFileSize(const std::string& path, int64_t size, int time_limit_ms);

#endif  // TUGLINE_TESTING_TEMP_DIR_H
