// Test fixtures shared by the test programs.
//
// TempDir: a fresh folder under $TMPDIR (or /tmp) that is removed with all
// its contents when the object goes away.
#ifndef TUGLINE_TESTING_TEMP_DIR_H
#define TUGLINE_TESTING_TEMP_DIR_H

#include <cstdint>
#include <string>
#include <vector>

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
// Bytes that differ from one position to the next, the same for each size
// and salt: the contents of test files. Another salt gives other bytes of the
// same size, so that two pieces of one length cannot stand in for each other.
std::string PatternBytes(size_t size, uint32_t salt = 0);
// The size of the file a path leads to, -1 when there is none.
int64_t FileSize(const std::string& path);
// The last count bytes of the file, read without the rest (a sparse file of
// gibibytes, say); "" when it holds fewer.
std::string FileTail(const std::string& path, size_t count);
// The names of the side files of a download in segments beside
// output_name in dir: hidden names that begin with the output name.
std::vector<std::string> SideFileNames(const std::string& dir, const std::string& output_name);

#endif  // TUGLINE_TESTING_TEMP_DIR_H
