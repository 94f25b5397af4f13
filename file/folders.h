// The folders a list run writes into, made before its first request, as
// "mkdir -p" makes them: each missing folder of the path in turn, with the
// umask's rights; one that is there already is no failure.
#ifndef TUGLINE_FILE_FOLDERS_H
#define TUGLINE_FILE_FOLDERS_H

#include <string>
#include <vector>

// The result of making the folders of a list: 0 and no name, or the errno
// value of the first failure and the folder it refused.
struct FoldersMade {
  int Error = 0;
  std::string Refused;
};

// Makes folder and every missing folder above it.
FoldersMade MakeFolders(const std::string& folder);

// Makes each of folders (FoldersOf, beside_names.h; empty: the current one)
// in turn, and stops at the first failure.
FoldersMade MakeEachFolder(const std::vector<std::string>& folders);

#endif  // TUGLINE_FILE_FOLDERS_H
