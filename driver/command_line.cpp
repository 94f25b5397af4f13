#include "driver/command_line.h"

const char kBannerLine[] = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line";
const char kUsageLine[] = "Usage: tugline URL [-p proxy_url] [-o output_file]";
const char kOptionsText[] =
    "\n"
    "Downloads URL into a file. When the file already holds bytes, only the rest\n"
    "is asked for and appended.\n"
    "\n"
    "  URL             [http://|https://][user[:password]@]host[:port][/path]\n"
    "  -p proxy_url    send the request through this HTTP proxy\n"
    "  -o output_file  the file to write (default: the URL's text after its last\n"
    "                  '/', or index.html)\n"
    "  -h              HEAD request: show the response headers, save no body\n"
    "  -q              quiet: show the progress line only when the size announced\n"
    "                  by the server is reached\n"
    "  -L              follow redirects (301, 302, 303, 307, 308), at most 20\n"
    "  --help          show this help and exit\n"
    "  --version       show the program's name and version and exit\n"
    "\n"
    "Options are matched whole and in any letter case; any other word that begins\n"
    "with -- is an unknown option and ends the run. Exit status: 0 complete,\n"
    "1 failed, no URL or an unknown option, 2 no socket, 3 output file cannot be\n"
    "opened.\n"
    "See tugline(1) for resuming, the messages and more.\n";
const char kVersionLine[] = "tugline 0.20";

namespace {

// Single-dash words that are no option stay URLs, as they always were; only
// the long form is reserved for options.
bool IsLongOptionForm(const char* word) { return word[0] == '-' && word[1] == '-'; }

}  // namespace

void ParseCommandLine(int count, const char* const* arguments, CommandLine& values) {
  bool unknown_found = false;
  for (int i = 0; i < count; ++i) {
    Estring argument(arguments[i]);
    bool has_value = i + 1 < count;
    if (argument == "-p" && has_value) {
      values.ProxyText = arguments[++i];
      values.ProxyGiven = true;
    } else if (argument == "-o" && has_value) {
      values.OutputName = arguments[++i];
    } else if (argument == "-h") {
      values.HeadOnly = true;
    } else if (argument == "-q") {
      values.Quiet = true;
    } else if (argument == "-L") {
      values.FollowRedirects = true;
    } else if (argument == "--help") {
      values.Mode = RunMode::kShowHelp;
    } else if (argument == "--version") {
      values.Mode = RunMode::kShowVersion;
    } else if (IsLongOptionForm(arguments[i])) {
      if (!unknown_found) values.UnknownOption = argument;
      unknown_found = true;
    } else {
      values.TargetText = argument;
    }
  }
  if (unknown_found) values.Mode = RunMode::kUnknownOption;
}

Estring UnknownOptionLine(const Estring& word) { return "Error: unknown option " + word; }
