#include "driver/command_line.h"

#include "driver/rate_option.h"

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
    "                  '/', or index.html); -o - writes the body to standard\n"
    "                  output, which must not be a terminal, and the messages\n"
    "                  to standard error\n"
    "  -h              HEAD request: show the response headers, save no body\n"
    "  -q              quiet: show the progress line only when the size announced\n"
    "                  by the server is reached\n"
    "  -L              follow redirects (301, 302, 303, 307, 308), at most 20\n"
    "  --limit-rate RATE\n"
    "                  read the body at most RATE bytes a second; k, M or G\n"
    "                  after the number counts KiB, MiB or GiB (500k, 2M)\n"
    "  --help          show this help and exit\n"
    "  --version       show the program's name and version and exit\n"
    "\n"
    "Options are matched whole and in any letter case; any other word that begins\n"
    "with -- is an unknown option and ends the run. Exit status: 0 complete,\n"
    "1 failed, no URL, an unknown option or a refused rate, 2 no socket, 3 output\n"
    "file cannot be opened.\n"
    "See tugline(1) for resuming, the messages and more.\n";
const char kVersionLine[] = "tugline 0.20";

namespace {

// Single-dash words that are no option stay URLs, as they always were; only
// the long form is reserved for options.
bool IsLongOptionForm(const char* word) { return word[0] == '-' && word[1] == '-'; }

// The first refused value is the one reported.
void TakeRate(const char* word, CommandLine& values) {
  if (word != nullptr && ParseRate(word, values.LimitRate)) return;
  if (values.InvalidValueLine.Length() > 0) return;
  values.InvalidValueLine = word != nullptr ? InvalidRateLine(word) : MissingRateLine();
}

}  // namespace

void ParseCommandLine(int count, const char* const* arguments, CommandLine& values) {
  bool unknown_found = false;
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
    } else if (argument == "--limit-rate") {
      TakeRate(has_value ? arguments[++i] : nullptr, values);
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
  if (values.InvalidValueLine.Length() > 0) values.Mode = RunMode::kInvalidValue;
  if (unknown_found) values.Mode = RunMode::kUnknownOption;
}

bool BodyToStandardOutput(const CommandLine& values) { return values.OutputName == "-"; }

Estring UnknownOptionLine(const Estring& word) { return "Error: unknown option " + word; }
