// The names of the files kept beside an output file NAME, in its folder:
// ".NAME.tugline-" and a suffix, the first byte of a side file's segment in
// decimal (side_file.h) or "record" for the record file (record_file.h).
#ifndef TUGLINE_FILE_BESIDE_NAMES_H
#define TUGLINE_FILE_BESIDE_NAMES_H

#include <string>

#include "text/estring.h"

struct BesideNames {
  std::string Folder;  // with its '/', or empty for the current folder
  std::string Prefix;  // ".NAME.tugline-"
};

BesideNames BesideNamesOf(const Estring& output_name);

#endif  // TUGLINE_FILE_BESIDE_NAMES_H
