// The downloads of a list run (IsListRun, command_line.h), read before the
// first request: the URL words of the command line, then the lines of the
// list file of -i.
//
// A list has one download a line: a URL, then optionally "-o NAME" and
// "--checksum ALG:HEX" for that download, in either order, each at most
// once; words are separated by spaces and tabs (so no word holds one), and
// "-o" and "--checksum" are matched in any letter case, as on the command
// line. Blank lines and lines whose first non-blank byte is '#' are
// skipped; a line may end in CR LF, and the last one need not end at all.
// The whole list is read before anything else, and the first line that
// cannot be used makes all of it unusable: a line that does not begin with
// its URL, an unknown word, "-o" without a name, a "--checksum" value that
// ParseChecksumOption refuses, a URL without a host, with a host that
// cannot be sent (IsSendableHostName) or with a port outside 1 to 65535, a
// word given twice, or a zero byte. Its line is "Error: list line N: ..."
// (console/error_lines.h), N counted from 1 over every line, skipped ones
// too.
//
// Reading takes time linear in the list's size and keeps, per download, its
// texts and little else: a list of 100 000 lines is read in a few tens of
// milliseconds (bench/list_bench.cpp).
#ifndef TUGLINE_DRIVER_DOWNLOAD_LIST_H
#define TUGLINE_DRIVER_DOWNLOAD_LIST_H

#include <cstdio>
#include <vector>

#include "driver/command_line.h"
#include "text/estring.h"

struct DownloadEntry {
  Estring TargetText;    // the URL as typed
  Estring OutputName;    // its "-o" as typed; empty: derived from TargetText
  Estring ChecksumText;  // its "--checksum" value as typed; empty: none
};

// Either every download, in order, or the error line of the first problem
// (then Entries holds those read before it, which are not to be used).
struct DownloadList {
  std::vector<DownloadEntry> Entries;
  Estring ErrorLine;

  bool Valid() const { return ErrorLine.Length() == 0; }
};

// Reads a list from stream to its end (or to its first bad line). A read
// error gives the line of UnreadableListText with name.
DownloadList ReadDownloadList(std::FILE* stream, const Estring& name);

// The downloads of a list run: one for each of options.TargetTexts, in
// order, with the command line's -o and --checksum (which ReadChecksumOption
// has checked), then those of the list file options.ListFile names, if any
// ("-": standard input, read to its end). A file that cannot be opened or
// read gives UnreadableListText.
DownloadList CollectDownloads(const CommandLine& options);

#endif  // TUGLINE_DRIVER_DOWNLOAD_LIST_H
