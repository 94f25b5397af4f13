// The folders a list run writes into, made before its first request, as
// "mkdir -p" makes them: each missing folder of the path in turn, with the
// umask's rights; one that is there already is no failure.
#ifndef TUGLINE_FILE_FOLDERS_H
#define TUGLINE_FILE_FOLDERS_H

#include <string>
#include <vector>

#include "text/estring.h"

// The result of making the folders of a list: 0 and no name, or the errno
// value of the first failure and the folder it refused.
struct FoldersMade {
  int Error = 0;
  std::string Refused;
};

// Makes folder and every missing folder above it.
FoldersMade MakeFolders(const std::string& folder);

// Makes the folder of each file name that has one ("a/b/c" has "a/b"), each
// distinct folder once, in the order of the names, and stops at the first
// failure.
FoldersMade MakeFoldersOf(const std::vector<Estring>& file_names);

#endif  // TUGLINE_FILE_FOLDERS_H
