#include "file/folders.h"

#include <errno.h>
#include <sys/stat.h>

namespace {

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// 0, or errno of a folder that neither is there nor could be made.
int MakeOne(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return 0;
  const int error = errno;
  return error == EEXIST && IsFolder(path) ? 0 : (error == EEXIST ? ENOTDIR : error);
}

}  // namespace

FoldersMade MakeFolders(const std::string& folder) {
  // The common case, a folder that is there, costs one stat.
  if (folder.empty() || IsFolder(folder)) return {};
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string prefix = folder.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/') {
      const int error = MakeOne(prefix);
      if (error != 0) return {error, prefix};
    }
    if (slash == std::string::npos) return {};
  }
}

FoldersMade MakeEachFolder(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    FoldersMade result = MakeFolders(folder);
    if (result.Error != 0) return result;
  }
  return {};
}
