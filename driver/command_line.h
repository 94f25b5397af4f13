// The command line of a run: tugline URL [-p proxy_url] [-o output_file]
// [-h] [-q] [-L], or tugline --help, or tugline --version. Option words are
// matched whole, ignoring ASCII case.
#ifndef TUGLINE_DRIVER_COMMAND_LINE_H
#define TUGLINE_DRIVER_COMMAND_LINE_H

#include "text/estring.h"

// The banner line written first by every run but "--version".
extern const char kBannerLine[];
// Written when no URL was given; the run then ends with exit status 1.
extern const char kUsageLine[];
// "--help" writes the usage line and then these lines, one per option, each
// with its line end. "--version" writes only the version line: one line that
// scripts can read, without the banner.
extern const char kOptionsText[];
extern const char kVersionLine[];

// What a run does: a download, or only showing one of the texts above.
enum class RunMode { kDownload, kShowHelp, kShowVersion };

struct CommandLine {
  Estring TargetText;                 // the URL argument as typed
  Estring ProxyText;                  // "-p" value; empty means no proxy
  Estring OutputName;                 // "-o" value; empty means derive from TargetText
  bool HeadOnly = false;              // "-h": HEAD request, no body
  bool Quiet = false;                 // "-q": progress only when the announced size is reached
  bool FollowRedirects = false;       // "-L"
  RunMode Mode = RunMode::kDownload;  // "--help", "--version": no network, no file
};

// Reads the arguments after the program name, left to right. "-p" and "-o"
// take the next argument unchanged; as the last argument they are taken as
// the URL. A later value replaces an earlier one, so of "--help" and
// "--version" the last one given counts, with or without a URL. Cannot fail.
void ParseCommandLine(int count, const char* const* arguments, CommandLine& values);

#endif  // TUGLINE_DRIVER_COMMAND_LINE_H
