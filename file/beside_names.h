// The names of the files kept beside an output file NAME, in its folder:
// ".NAME.tugline-" and a suffix, the first byte of a side file's segment in
// decimal (side_file.h), "record" for the record file (record_file.h) or
// "update" for the new version that --update downloads (update_file.h).
#ifndef TUGLINE_FILE_BESIDE_NAMES_H
#define TUGLINE_FILE_BESIDE_NAMES_H

#include <string>
#include <vector>

#include "text/estring.h"

struct BesideNames {
  std::string Folder;  // with its '/', or empty for the current folder
  std::string Prefix;  // ".NAME.tugline-"
};

BesideNames BesideNamesOf(const Estring& output_name);

// The folders of output_names (BesideNames::Folder), each once, in the
// order of the names.
std::vector<std::string> FoldersOf(const std::vector<Estring>& output_names);

// The suffix of the update file.
constexpr char kUpdateSuffix[] = "update";

// Syncs folder (empty: the current one), so that a rename or a removal in it
// is on disk; false when that failed.
bool SyncFolder(const std::string& folder);

#endif  // TUGLINE_FILE_BESIDE_NAMES_H
