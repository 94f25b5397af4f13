// A run of several downloads (IsListRun, command_line.h): every URL word and
// every line of the list file, each a download of its own as a run of that
// one URL would make it (its --retry, its record and proof, its checksum),
// up to --parallel at once within one connection budget
// (http/connection_budget.h), and a summary at the end.
//
// Nothing is sent before the whole list is read and every output name is
// settled: a bad line, or two downloads for one file, ends the run at once
// with its error line and exit status 1.
//
// The console. In a pipe or a file each download's lines are one block,
// written when it ends, in the order they end, and headed by its URL and
// file; a download's progress there is its last progress line only, as with
// -q. On a terminal one line shows each download under way and a total line
// below them, redrawn in place, and each download that ends leaves one line
// above them with its result. The summary follows the last download: the
// count of each result, then one line for each download that failed, with
// its reason. With --json each download's report is also one JSON line
// (driver/download_report.h), written and flushed as it ends.
//
// The exit status is 0 when every download succeeded, else the first failed
// one's, in list order.
#ifndef TUGLINE_DRIVER_LIST_RUN_H
#define TUGLINE_DRIVER_LIST_RUN_H

#include <string>

#include "console/console.h"
#include "driver/command_line.h"

// What a run takes besides its options, read or opened before it.
struct RunInputs {
  // Where "-o -" of the command line sends the body, -1 without it;
  // standard output takes the body of a list run of that one download only.
  int BodyDescriptor = -1;
  // Not owned: the netrc file's text with --netrc or --netrc-file, else
  // nullptr; each download looks up its own host.
  const std::string* NetrcText = nullptr;
};

// The console is the program's own; the stop signal handlers are installed.
int RunList(Console& console, const CommandLine& options, const RunInputs& inputs);

#endif  // TUGLINE_DRIVER_LIST_RUN_H
