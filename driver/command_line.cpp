/*
 * Turns the argument words of a run into a CommandLine, in one pass from left to right.
 * ParseCommandLine offers each word first to the options that take a value, then to the switches;
 * what neither claims is an unknown option when it begins with two dashes, and a URL otherwise. An
 * ArgumentReader carries the position, so whichever helper claims an option also consumes its
 * value, and that value is not read as a word of its own. Errors do not stop the pass: they are
 * noted in the result, and the final mode is chosen only after the last word.
 */
#include "driver/command_line.h"

#include <cstring>

#include "driver/rate_option.h"

// A const array at namespace scope has internal linkage unless an extern declaration came before
// it, so the header with those declarations must stay included above for other files to link
// against these texts.
const char kBannerLine[] = "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line";
const char kUsageLine[] = "Usage: tugline URL [-p proxy_url] [-o output_file]";
// Ranges and defaults here repeat those of kNumberOptions and of the CommandLine fields, so a
// change to one needs the other. The tests want each line under 80 characters, and the option
// words they list after a line end and two blanks, with a blank behind.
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
    "  -i FILE         download every URL that FILE lists (- reads standard\n"
    "                  input): one a line, each optionally followed by -o NAME\n"
    "                  and --checksum ALG:HEX; blank lines and lines that begin\n"
    "                  with # are skipped\n"
    "  --output-dir DIR\n"
    "                  write the files into DIR, made when missing (an -o name\n"
    "                  that begins with / stays as it is)\n"
    "  --parallel N    run up to N downloads at once (1 to 64)\n"
    "  --max-connections N\n"
    "                  connections open at once in the whole run, segments and\n"
    "                  parallel downloads together (1 to 256, default 16)\n"
    "  --max-per-origin N\n"
    "                  connections open at once to one scheme, host and port\n"
    "                  (1 to 64, default 6)\n"
    "  --json FILE     write what became of each download to FILE as JSON (-\n"
    "                  writes it to standard output)\n"
    "  --header \"Name: value\"\n"
    "                  send this header field too (repeatable), only to the\n"
    "                  scheme, host and port of URL, never\n"
    "                  after a redirect to another; its value shows as ****;\n"
    "                  not Host, Range, If-Range, Connection, Content-Length or\n"
    "                  Transfer-Encoding\n"
    "  --netrc         send the login that ~/.netrc gives URL's host (machine,\n"
    "                  login, password, default), when URL holds none\n"
    "  --netrc-file FILE\n"
    "                  the same from FILE\n"
    "  --update        when the server's file has changed since the file was\n"
    "                  begun or completed, download the new version beside it\n"
    "                  (.NAME.tugline-update, resumable), check it, then rename\n"
    "                  it over the file, which stays whole until then\n"
    "  --help          show this help and exit\n"
    "  --version       show the program's name and version and exit\n"
    "\n"
    "Options are matched whole and in any letter case; any other word that\n"
    "begins with -- is an unknown option and ends the run.\n"
    "A 401 or 403 to credentials sent is final. With -i, --parallel,\n"
    "--output-dir or --json every URL given is downloaded, else the last one.\n"
    "Exit status: 0 complete, 1 failed, no URL, an unknown option, a bad option\n"
    "value or a checksum mismatch, 2 no socket, 3 output file cannot be opened\n"
    "or another download is writing it.\n"
    "See tugline(1) for resuming, the messages and more.\n";
// The version number stands here and in kBannerLine, and the two have to change together.
const char kVersionLine[] = "tugline 0.20";

namespace {

// Single-dash words that are no option stay URLs, as they always were; only
// the long form is reserved for options.
bool IsLongOptionForm(const char* word) { return word[0] == '-' && word[1] == '-'; }

// The value of a numeric option: -1 unless all digits, at most 9.
int32_t WholeNumberOf(const char* word) {
  // At most nine digits keep the arithmetic in range: the largest result, 999999999, is below the
  // int32_t limit of 2147483647. In "1000000000" the tenth character meets digits == 9 and gives
  // -1 before the multiplication. Leading zeros count as digits too.
  int32_t value = 0;
  int digits = 0;
  for (; *word != '\0'; ++word, ++digits) {
    if (*word < '0' || *word > '9' || digits == 9) return -1;
    value = value * 10 + (*word - '0');
  }
  // An empty word has no digits and must not pass as 0, which --retry accepts.
  return digits == 0 ? -1 : value;
}

// An option whose value is a whole number in a range; one outside it, or
// none, is told by its line.
struct NumberOption {
  const char* Word;
  // Least has to be 0 or more: WholeNumberOf reports a refused word as -1, and only the range
  // check keeps that out.
  int32_t Least;
  int32_t Most;
  int32_t CommandLine::*Value;
  const char* BadLine;
};

constexpr int32_t kNineDigits = 999999999;

// The numbers in a row are what is enforced; the sentence in BadLine only repeats them and has to
// be kept in step.
constexpr NumberOption kNumberOptions[] = {
    {"--connections", 2, 16, &CommandLine::Connections,
     "Error: --connections needs a whole number from 2 to 16"},
    {"--retry", 0, kNineDigits, &CommandLine::Retries,
     "Error: --retry needs a whole number (0 or more)"},
    {"--timeout", 1, kNineDigits, &CommandLine::TimeoutSeconds,
     "Error: --timeout needs a whole number of seconds (1 or more)"},
    {"--parallel", 1, 64, &CommandLine::Parallel,
     "Error: --parallel needs a whole number from 1 to 64"},
    {"--max-connections", 1, 256, &CommandLine::MaxConnections,
     "Error: --max-connections needs a whole number from 1 to 256"},
    {"--max-per-origin", 1, 64, &CommandLine::MaxPerOrigin,
     "Error: --max-per-origin needs a whole number from 1 to 64"},
};

// An option whose value is a name of the run's input or output: a missing or
// empty one names nothing that can be used.
struct NameOption {
  const char* Word;
  Estring CommandLine::*Value;
  const char* BadLine;
};

constexpr NameOption kNameOptions[] = {
    {"-i", &CommandLine::ListFile, "Error: -i needs a list file (or - for standard input)"},
    {"--output-dir", &CommandLine::OutputDir, "Error: --output-dir needs a folder"},
    {"--json", &CommandLine::JsonFile,
     "Error: --json needs a file name (or - for standard output)"},
    {"--netrc-file", &CommandLine::NetrcFile, "Error: --netrc-file needs a file name"},
};

// Only the first bad value is told.
void NoteBadValue(CommandLine& values, const Estring& line) {
  // An empty line stands for no bad value yet, so each caller must pass a line with text in it.
  if (values.BadValueLine == "") values.BadValueLine = line;
}

// The first refused value is the one reported.
void TakeRate(const char* word, CommandLine& values) {
  // ParseRate both judges the word and stores the rate. A null word means the option came last; it
  // gets a line of its own because there is no text to quote.
  if (word != nullptr && ParseRate(word, values.LimitRate)) return;
  NoteBadValue(values, word != nullptr ? InvalidRateLine(word) : MissingRateLine());
}

// Where the arguments are read, and what they gave so far.
struct ArgumentReader {
  const char* const* Arguments;
  int Count;
  int Next;  // the argument after the option being read
  CommandLine& Values;

  // The next argument, consumed; null when there is none.
  const char* TakeValue() { return Next < Count ? Arguments[Next++] : nullptr; }
};

// Each of these always consumes the argument after the option, if any.
bool TakeNumberOption(const Estring& argument, ArgumentReader& reader) {
  // Returns false with nothing consumed when no row matches, so the caller can try the word
  // elsewhere. True means only that the word was an option: a bad value is consumed and noted as
  // well, or the x of "--retry x" would come back as a URL.
  for (const NumberOption& option : kNumberOptions) {
    if (argument != option.Word) continue;
    const char* word = reader.TakeValue();
    // A missing value becomes -1 and so fails the same range check as a malformed one.
    const int32_t number = word != nullptr ? WholeNumberOf(word) : -1;
    if (number >= option.Least && number <= option.Most) {
      reader.Values.*option.Value = number;
    } else {
      NoteBadValue(reader.Values, option.BadLine);
    }
    return true;
  }
  return false;
}

bool TakeNameOption(const Estring& argument, ArgumentReader& reader) {
  for (const NameOption& option : kNameOptions) {
    if (argument != option.Word) continue;
    const char* word = reader.TakeValue();
    // The null test must come first, since *word would otherwise read through a null pointer when
    // the option is the last argument.
    if (word != nullptr && *word != '\0') {
      reader.Values.*option.Value = word;
    } else {
      NoteBadValue(reader.Values, option.BadLine);
    }
    return true;
  }
  return false;
}

// One more header field; a refused one is told by its line, which never
// shows the value.
void TakeHeader(const char* word, CommandLine& values) {
  // A missing value is parsed as an empty header, which is refused as malformed, so both share one
  // error line.
  const ParsedHeader parsed = ParseHeaderOption(word != nullptr ? word : "");
  if (parsed.Fault == HeaderFault::kNone) {
    values.Headers.push_back(parsed.Field);
  } else {
    NoteBadValue(values, HeaderFaultLine(parsed));
  }
}

// "-H" stays "-h", HEAD, as a capital letter always is: header fields
// come with the long option alone.
bool IsHeaderOption(const Estring& argument) { return argument == "--header"; }

// The options that consume the next argument: "-p" and "-o" only when there
// is one, the others always.
bool TakeValueOption(const Estring& argument, ArgumentReader& reader) {
  CommandLine& values = reader.Values;
  // Taken before any branch moves Next. A last "-p" or "-o" fails its condition below, matches no
  // row of the tables and no switch, and so ends up as a URL word in ParseCommandLine.
  const bool has_value = reader.Next < reader.Count;
  if (IsHeaderOption(argument)) {
    TakeHeader(reader.TakeValue(), values);
  } else if (argument == "-p" && has_value) {
    values.ProxyText = reader.TakeValue();
    values.ProxyGiven = true;
  } else if (argument == "-o" && has_value) {
    values.OutputName = reader.TakeValue();
  } else if (argument == "--checksum") {
    // The text is not judged here and Mode stays as it is; the flag lets an option without a value
    // be told from no option at all.
    values.HasChecksum = true;
    values.ChecksumText = has_value ? reader.TakeValue() : "";
  } else if (argument == "--limit-rate") {
    TakeRate(reader.TakeValue(), values);
  } else {
    return TakeNumberOption(argument, reader) || TakeNameOption(argument, reader);
  }
  return true;
}

// The options that stand alone.
bool TakeSwitch(const Estring& argument, CommandLine& values) {
  if (argument == "-h") {
    values.HeadOnly = true;
  } else if (argument == "-q") {
    values.Quiet = true;
  } else if (argument == "-L") {
    values.FollowRedirects = true;
  } else if (argument == "--netrc") {
    values.Netrc = true;
  } else if (argument == "--update") {
    values.Update = true;
  } else if (argument == "--help") {
    // Plain assignment, so the later of --help and --version stands; ParseCommandLine may still
    // replace it by an error mode.
    values.Mode = RunMode::kShowHelp;
  } else if (argument == "--version") {
    values.Mode = RunMode::kShowVersion;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Expects a newly made CommandLine: URL words and headers are appended, and an old BadValueLine
// would count as an error of this run. The arguments must not include the program name, as reading
// begins at index 0.
void ParseCommandLine(int count, const char* const* arguments, CommandLine& values) {
  bool unknown_found = false;
  ArgumentReader reader{arguments, count, 0, values};
  while (reader.Next < count) {
    const char* word = arguments[reader.Next++];
    Estring argument(word);
    if (TakeValueOption(argument, reader) || TakeSwitch(argument, values)) continue;
    // Only the dashes of the raw word are tested, after every known option had its turn. An empty
    // word fails at its first character and becomes a URL word.
    if (IsLongOptionForm(word)) {
      // The pass goes on after an unknown option, so "---x -q" still sets Quiet.
      if (!unknown_found) values.UnknownOption = argument;
      unknown_found = true;
    } else {
      values.TargetText = argument;
      values.TargetTexts.push_back(argument);
    }
  }
  // Decided after the loop because an error outranks --help and --version wherever it stands:
  // "--retry x --z" ends as kUnknownOption, with BadValueLine still filled.
  if (unknown_found) {
    values.Mode = RunMode::kUnknownOption;
  } else if (values.BadValueLine != "") {
    values.Mode = RunMode::kBadOptionValue;
  }
}

bool IsListRun(const CommandLine& values) {
  // Parallel is 0 only when --parallel was absent or refused, because its range begins at 1; so
  // "--parallel 1" makes a list run even for one URL. The two connection limits do not count here.
  return values.ListFile != "" || values.Parallel > 0 || values.OutputDir != "" ||
         values.JsonFile != "";
}

bool BodyToStandardOutput(const CommandLine& values) { return values.OutputName == "-"; }

bool UsesNetrc(const CommandLine& values) { return values.Netrc || values.NetrcFile != ""; }

Estring UnknownOptionLine(const Estring& word) { return "Error: unknown option " + word; }
