// The command line of a run: tugline URL [-p proxy_url] [-o output_file]
// [-h] [-q]. Option words are matched whole, ignoring ASCII case.
#ifndef TUGLINE_DRIVER_COMMAND_LINE_H
#define TUGLINE_DRIVER_COMMAND_LINE_H

#include "text/estring.h"

// The banner line written first by every run.
extern const char kBannerLine[];
// Written when no URL was given; the run then ends with exit status 1.
extern const char kUsageLine[];

struct CommandLine {
  Estring TargetText;   // the URL argument as typed
  Estring ProxyText;    // "-p" value; empty means no proxy
  Estring OutputName;   // "-o" value; empty means derive from TargetText
  bool HeadOnly = false;  // "-h": HEAD request, no body
  bool Quiet = false;     // "-q": progress only when the announced size is reached
};

// Reads the arguments after the program name, left to right. "-p" and "-o"
// take the next argument unchanged; as the last argument they are taken as
// the URL. A later value replaces an earlier one. Cannot fail.
void ParseCommandLine(int count, const char* const* arguments, CommandLine& values);

#endif  // TUGLINE_DRIVER_COMMAND_LINE_H
