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
    "Options are matched whole and in any letter case. Exit status: 0 complete,\n"
    "1 failed or no URL, 2 no socket, 3 output file cannot be opened.\n"
    "See tugline(1) for resuming, the messages and more.\n";
const char kVersionLine[] = "tugline 0.20";

void ParseCommandLine(int count, const char* const* arguments, CommandLine& values) {
  for (int i = 0; i < count; ++i) {
    Estring argument(arguments[i]);
    bool has_value = i + 1 < count;
    if (argument == "-p" && has_value) {
      values.ProxyText = arguments[++i];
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
    } else {
      values.TargetText = argument;
    }
  }
}
