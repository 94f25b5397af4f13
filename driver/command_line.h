// The command line of a run: tugline URL [-p proxy_url] [-o output_file]
// [-h] [-q] [-L], or tugline --help, or tugline --version. Option words are
// matched whole, ignoring ASCII case. Any other word that begins with "--"
// is an unknown option, which ends the run before anything else: a mistyped
// option must not be taken for the URL.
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

// What a run does: a download, or only showing one of the texts above, or
// the line UnknownOptionLine() gives and then the usage line (exit status 1).
enum class RunMode { kDownload, kShowHelp, kShowVersion, kUnknownOption };

struct CommandLine {
  Estring TargetText;                 // the URL argument as typed
  Estring ProxyText;                  // "-p" value; empty means no proxy
  bool ProxyGiven = false;            // "-p" was given: the environment names no proxy
  Estring OutputName;                 // "-o" value; empty means derive from TargetText
  bool HeadOnly = false;              // "-h": HEAD request, no body
  bool Quiet = false;                 // "-q": progress only when the announced size is reached
  bool FollowRedirects = false;       // "-L"
  RunMode Mode = RunMode::kDownload;  // "--help", "--version": no network, no file
  Estring UnknownOption;              // the first unknown "--" word; empty when none
};

// Reads the arguments after the program name, left to right. "-p" and "-o"
// take the next argument unchanged, even one that begins with "--"; as the
// last argument they are taken as the URL. A later value replaces an earlier
// one, so of "--help" and "--version" the last one given counts, with or
// without a URL. An unknown option wins over all of them: Mode is then
// kUnknownOption and UnknownOption names the first one. Cannot fail.
void ParseCommandLine(int count, const char* const* arguments, CommandLine& values);

// "Error: unknown option WORD", the word as typed.
Estring UnknownOptionLine(const Estring& word);

#endif  // TUGLINE_DRIVER_COMMAND_LINE_H
