/*
 * Fills a CommandLine from the argument list in one pass from left to right, without printing or
 * stopping at an error. A branch that needs a value moves the loop index past the next argument,
 * so that word is not also read as an option or the URL. A bad value or an unknown option is only
 * noted during the pass. Mode gets its final value after the loop, where an unknown option
 * outranks a bad value, and both outrank help and version.
 */
#include "driver/command_line.h"

#include "driver/rate_option.h"

const char kBannerLine[] = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line";
const char kUsageLine[] = "Usage: tugline URL [-p proxy_url] [-o output_file]";
// The pieces join into one string, so each line needs its own \n. The tests hold every line to 79
// characters and look for option entries indented by two spaces.
const char kOptionsText[] =
    "\n"
    "Downloads URL into a file. When the file already holds bytes, only the rest\n"
    "is asked for and appended.\n"
    "\n"
    "  URL             [http://|https://][user[:password]@]host[:port][/path]\n"
    "  -p proxy_url    send the request through this proxy (http:// or https://)\n"
    "  -o output_file  the file to write (default: the URL's text after its last\n"
    "                  '/', or index.html); -o - writes the body to standard\n"
    "                  output, which must not be a terminal, and the messages\n"
    "                  to standard error\n"
    "  -h              HEAD request: show the response headers, save no body\n"
    "  -q              quiet: show the progress line only when the size announced\n"
    "                  by the server is reached\n"
    "  -L              follow redirects (301, 302, 303, 307, 308), at most 20\n"
    "  --connections N fetch the file in up to N segments at once (2 to 16), each\n"
    "                  proven to be of the same version; resumable as ever\n"
    "  --retry N       after a failure that may pass (a refused connection, a cut,\n"
    "                  a time-out, 408, 429, 500, 502, 503, 504) try up to N more\n"
    "                  times, resuming; waits 1 s, doubling up to 60 s, or what\n"
    "                  the server's Retry-After asks (at most 600 s); never after\n"
    "                  another HTTP error, a changed file, a TLS or write failure,\n"
    "                  a bad or unknown host, too many redirects or a stop\n"
    "  --timeout S     seconds for the connect, each wait, and each of the TLS\n"
    "                  handshake, a proxy's CONNECT answer and the header block\n"
    "                  as a whole (default: the connect as long as the system\n"
    "                  takes, 180 s for the others)\n"
    "  --checksum ALG:HEX\n"
    "                  check the whole file against this digest (ALG sha256 or\n"
    "                  sha512, HEX its hexadecimal digits); a server's Repr-Digest\n"
    "                  is checked with or without it\n"
    "  --limit-rate RATE\n"
    "                  read the body at most RATE bytes a second; k, M or G\n"
    "                  after the number counts KiB, MiB or GiB (500k, 2M)\n"
    "  --help          show this help and exit\n"
    "  --version       show the program's name and version and exit\n"
    "\n"
    "Options are matched whole and in any letter case; any other word that begins\n"
    "with -- is an unknown option and ends the run. Exit status: 0 complete,\n"
    "1 failed, no URL, an unknown option, a bad option value or a checksum\n"
    "mismatch, 2 no socket, 3 output file cannot be opened.\n"
    "See tugline(1) for resuming, the messages and more.\n";
// The number stands in kBannerLine too, as separate text; change both together.
const char kVersionLine[] = "tugline 0.20";

namespace {

// Single-dash words that are no option stay URLs, as they always were; only
// the long form is reserved for options.
bool IsLongOptionForm(const char* word) { return word[0] == '-' && word[1] == '-'; }

// The value of "--retry" or "--timeout": -1 unless all digits, at most 9.
int32_t WholeNumberOf(const char* word) {
  int32_t value = 0;
  int digits = 0;
  for (; *word != '\0'; ++word, ++digits) {
    // The digit count is tested before the multiplication, so value stays at or below 999999999
    // and cannot overflow int32_t. Leading zeros count as digits: 0000000005 has ten and gives -1.
    if (*word < '0' || *word > '9' || digits == 9) return -1;
    value = value * 10 + (*word - '0');
  }
  // An empty word gives -1, not 0, so an empty --retry value is refused instead of meaning no
  // retries.
  return digits == 0 ? -1 : value;
}

// Consumes the argument after arguments[i], if any: its whole number, or -1.
int32_t NumberAfter(const char* const* arguments, int count, int& i) {
  // The index moves even when the word proves to be no number: in "--retry u" the u is used up and
  // never becomes the URL.
  return i + 1 < count ? WholeNumberOf(arguments[++i]) : -1;
}

// Only the first bad value is told.
void NoteBadValue(CommandLine& values, const Estring& line) {
  if (values.BadValueLine == "") values.BadValueLine = line;
}

// The first refused value is the one reported.
void TakeRate(const char* word, CommandLine& values) {
  // A null word means that the option came last; the test for it must come first, before ParseRate
  // reads the word.
  if (word != nullptr && ParseRate(word, values.LimitRate)) return;
  NoteBadValue(values, word != nullptr ? InvalidRateLine(word) : MissingRateLine());
}

}  // namespace

void ParseCommandLine(int count, const char* const* arguments, CommandLine& values) {
  bool unknown_found = false;
  for (int i = 0; i < count; ++i) {
    Estring argument(arguments[i]);
    bool has_value = i + 1 < count;
    // Without a following argument this test fails and so do all the later ones, which leaves a
    // final -p to the last branch, as the URL.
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
    } else if (argument == "--connections") {
      int32_t connections = NumberAfter(arguments, count, i);
      // A refused number leaves an earlier good one in place; the noted line is what ends the run.
      if (connections >= 2 && connections <= 16) values.Connections = connections;
      if (connections < 2 || connections > 16)
        NoteBadValue(values, "Error: --connections needs a whole number from 2 to 16");
    } else if (argument == "--retry") {
      int32_t retries = NumberAfter(arguments, count, i);
      if (retries >= 0) values.Retries = retries;
      if (retries < 0) NoteBadValue(values, "Error: --retry needs a whole number (0 or more)");
    } else if (argument == "--timeout") {
      int32_t seconds = NumberAfter(arguments, count, i);
      // Zero is a whole number but is refused here, because TimeoutSeconds uses 0 for "not given".
      if (seconds >= 1) values.TimeoutSeconds = seconds;
      if (seconds < 1)
        NoteBadValue(values, "Error: --timeout needs a whole number of seconds (1 or more)");
    } else if (argument == "--checksum") {
      // Tells a missing or empty value from no --checksum at all; the value itself is not judged
      // here.
      values.HasChecksum = true;
      values.ChecksumText = has_value ? arguments[++i] : "";
    } else if (argument == "--limit-rate") {
      TakeRate(has_value ? arguments[++i] : nullptr, values);
    } else if (argument == "--help") {
      values.Mode = RunMode::kShowHelp;
    } else if (argument == "--version") {
      values.Mode = RunMode::kShowVersion;
    } else if (IsLongOptionForm(arguments[i])) {
      // Reached only after every known option failed to match. Mode is not set yet, since a later
      // --help would overwrite it.
      if (!unknown_found) values.UnknownOption = argument;
      unknown_found = true;
    } else {
      // Takes what is left, such as -hq or a lone -, and the last such word wins.
      values.TargetText = argument;
    }
  }
  if (unknown_found) {
    values.Mode = RunMode::kUnknownOption;
  } else if (values.BadValueLine != "") {
    values.Mode = RunMode::kBadOptionValue;
  }
}

bool BodyToStandardOutput(const CommandLine& values) { return values.OutputName == "-"; }

Estring UnknownOptionLine(const Estring& word) { return "Error: unknown option " + word; }
