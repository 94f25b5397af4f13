/*
 * Derives the folder and dotted prefix of files kept beside an output, and flushes folders so
 * their entries survive a crash.
 */
#include "file/beside_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_set>

BesideNames BesideNamesOf(const Estring& output_name) {
  const std::string name = output_name.Text();
  const size_t slash = name.rfind('/');
  BesideNames names;
  // "a/b.bin" gives "a/" and ".b.bin.tugline-"; a bare name gives an empty folder.
  names.Folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  names.Prefix = "." + name.substr(slash == std::string::npos ? 0 : slash + 1) + ".tugline-";
  return names;
}

std::vector<std::string> FoldersOf(const std::vector<Estring>& output_names) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> folders;
  for (const Estring& name : output_names) {
    std::string folder = BesideNamesOf(name).Folder;
    // Folders compare as text, so "" and "./" both stay, in first-seen order.
    if (seen.insert(folder).second) folders.push_back(std::move(folder));
  }
  return folders;
}

bool SyncFolder(const std::string& folder) {
  // Empty means the current directory; open() fails on an empty path.
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}
