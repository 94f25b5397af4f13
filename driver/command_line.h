// The command line of a run: tugline URL [-p proxy_url] [-o output_file]
// [-h] [-q] [-L] [--retry N] [--timeout S] [--connections N] [--checksum
// ALG:HEX] [--limit-rate RATE] [-i FILE] [--output-dir DIR] [--parallel N]
// [--max-connections N] [--max-per-origin N] [--json FILE] [--header "Name:
// value"]... [--netrc] [--netrc-file FILE] [--update], or tugline --help, or
// tugline --version. "-o -" sends the body to standard output. Option words are
// matched whole, ignoring ASCII case, but for "--header", which is matched
// exactly, as "-h" is HEAD. Any other word that begins with "--" is an
// unknown option, which ends the run before anything else: a mistyped
// option must not be taken for the URL.
//
// A run is a list run (IsListRun) when -i, --parallel, --output-dir or
// --json is given: it downloads every URL word, in order, and every URL of
// the list file (download_list.h). Any other run downloads one URL, the last
// URL word, as it always did.
#ifndef TUGLINE_DRIVER_COMMAND_LINE_H
#define TUGLINE_DRIVER_COMMAND_LINE_H

#include <cstdint>
#include <vector>

#include "http/credentials.h"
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
// kBadOptionValue: "--retry", "--timeout", "--connections", "--parallel",
// "--max-connections", "--max-per-origin", "--limit-rate", "-i",
// "--output-dir", "--json" or "--netrc-file" without a value of its own, or
// a --header value that is refused (ParseHeaderOption); the run writes
// CommandLine::BadValueLine and the usage line and ends with exit status 1.
enum class RunMode { kDownload, kShowHelp, kShowVersion, kUnknownOption, kBadOptionValue };

struct CommandLine {
  Estring TargetText;                 // the URL argument as typed: the last URL word
  std::vector<Estring> TargetTexts;   // every URL word, in order
  Estring ProxyText;                  // "-p" value; empty means no proxy
  bool ProxyGiven = false;            // "-p" was given: the environment names no proxy
  Estring OutputName;                 // "-o" value; empty means derive from TargetText
  bool HeadOnly = false;              // "-h": HEAD request, no body
  bool Quiet = false;                 // "-q": progress only when the announced size is reached
  bool FollowRedirects = false;       // "-L"
  int Connections = 1;                // "--connections N", 2..16; 1 without it
  RunMode Mode = RunMode::kDownload;  // "--help", "--version": no network, no file
  Estring UnknownOption;              // the first unknown "--" word; empty when none
  int32_t Retries = 0;                // "--retry N": attempts after the first
  int32_t TimeoutSeconds = 0;         // "--timeout S", 1 or more; 0 when not given
  Estring BadValueLine;               // the first bad value's error line; empty when none
  bool HasChecksum = false;           // "--checksum" came, with or without a value
  Estring ChecksumText;               // its value as typed (ParseChecksumOption)
  int64_t LimitRate = 0;              // "--limit-rate" in bytes per second; 0: no limit
  Estring ListFile;                   // "-i": a list file, "-" standard input; empty when none
  Estring OutputDir;                  // "--output-dir": the folder of the files; empty when none
  int32_t Parallel = 0;               // "--parallel N", 1..64; 0 when not given
  int32_t MaxConnections = 16;        // "--max-connections N", 1..256: the run's connections
  int32_t MaxPerOrigin = 6;           // "--max-per-origin N", 1..64: to one scheme, host and port
  Estring JsonFile;                   // "--json": the record's file, "-" standard output
  std::vector<HeaderField> Headers;   // "--header" or "--header", in order
  bool Netrc = false;                 // "--netrc": the login of ~/.netrc
  Estring NetrcFile;                  // "--netrc-file": the login of this file; empty when none
  bool Update = false;                // "--update": a new version on the server replaces the file
};

// --netrc or --netrc-file: the run reads a netrc file before it begins.
bool UsesNetrc(const CommandLine& values);

// -i, --parallel, --output-dir or --json was given: every URL is downloaded.
bool IsListRun(const CommandLine& values);

// "-o -": the body goes to standard output.
bool BodyToStandardOutput(const CommandLine& values);

// Reads the arguments after the program name, left to right. "-p", "-o" and
// "--checksum" take the next argument unchanged, even one that begins with
// "--"; as the last argument "-p" and "-o" are taken as the URL, and
// "--checksum" has an empty value. "-i", "--output-dir" and "--json" take
// the next argument unchanged too, which must be there and not be empty. A
// later value replaces an earlier one, so of "--help" and "--version" the
// last one given counts, with or without a URL; every URL word is kept in
// TargetTexts all the same. "--retry", "--timeout", "--connections",
// "--parallel", "--max-connections" and "--max-per-origin" always take the
// next argument, which must be all digits (at most 9) and in the option's
// range: "--timeout" at least 1, "--connections" from 2 to 16,
// "--parallel" and "--max-per-origin" from 1 to 64, "--max-connections"
// from 1 to 256; "--limit-rate" takes it as its rate (rate_option.h);
// "--header" and "--header" take it as a header field "Name: value"
// (ParseHeaderOption), each one more. An unknown option wins over all of
// them: Mode is then kUnknownOption and UnknownOption names the first one;
// else a bad value does, with kBadOptionValue. Cannot fail.
void ParseCommandLine(int count, const char* const* arguments, CommandLine& values);

// "Error: unknown option WORD", the word as typed.
Estring UnknownOptionLine(const Estring& word);

#endif  // TUGLINE_DRIVER_COMMAND_LINE_H
