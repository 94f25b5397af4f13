// Where each download of a list run writes, settled before the first
// request: the same name a run of that one URL would choose (its "-o", else
// DerivedOutputName of its URL as typed), with --output-dir in front of a
// derived name and of a relative "-o" name; an absolute "-o" name stays as
// it is, and "-o -" is standard output, as ever. A derived name "-" is the
// file "./-" (with no folder in front), so that it is never taken for
// standard output.
//
// No two downloads may write one file, and none may write a file that
// another's download in segments takes for one of its side files
// (SideFileOwners, file/side_file.h): the names are compared byte for byte
// after a lexical normalisation (relative names from the working folder;
// "//", "." and "dir/.." folded; links are not followed), and the first
// clash, in the order of the downloads, refuses them all, with a line that
// names both URLs without their user information (console/error_lines.h).
// A run that gets one is to end before anything is sent, with exit status 1
// as for a bad option value.
//
// Time and memory are linear in the number of downloads.
#ifndef TUGLINE_DRIVER_OUTPUT_NAMES_H
#define TUGLINE_DRIVER_OUTPUT_NAMES_H

#include <string>
#include <vector>

#include "driver/download_list.h"
#include "text/estring.h"

// Either one name per download, in order, or the error line of the first
// clash (then Names is empty).
struct OutputNames {
  std::vector<Estring> Names;
  // The folders of Names, each once, in order (FoldersOf, file/beside_names.h).
  std::vector<std::string> Folders;
  Estring ErrorLine;

  bool Valid() const { return ErrorLine.Length() == 0; }
};

// output_dir: the value of --output-dir, empty without it.
OutputNames ResolveOutputNames(const std::vector<DownloadEntry>& entries,
                               const Estring& output_dir);

// The name compared for a file name: absolute (from working_dir when name is
// relative), without "//", "." or "dir/.." steps; "/" for the root.
std::string NormalPath(const Estring& name, const std::string& working_dir);

#endif  // TUGLINE_DRIVER_OUTPUT_NAMES_H
