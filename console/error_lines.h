// Every line that reports a failure of a run: the "Error ..." lines, closing
// lines included, and the "HTTP Error: ..." line of a refused request. Each
// text stands here once; the code that finds a failure names its line. A
// word of the command line that cannot be used is told before the usage
// line by the option that reads it (driver/command_line.h).
//
// Each goes to the console it is given.
#ifndef TUGLINE_CONSOLE_ERROR_LINES_H
#define TUGLINE_CONSOLE_ERROR_LINES_H

#include <cstdint>

#include "console/console.h"
#include "text/estring.h"

enum class ErrorLine {
  kConnectionClosed,     // "Error: connection closed before completion"
  kHeaderTooLong,        // "Error: response header too long"
  kUnableToWrite,        // "Error: unable to write file <detail>"
  kUnableToCreate,       // "Error: unable to create file <detail>"
  kInterrupted,          // "Error: transfer interrupted"
  kTooManyRedirects,     // "Error: too many redirects"
  kRedirectDowngrade,    // "Error: redirect from https to http refused"
  kInvalidHostName,      // "Error: invalid host name"
  kProxyClosed,          // "Error: the proxy closed the connection without answering CONNECT"
  kProxyFailed,          // "Error: the proxy did not answer CONNECT: <detail>"
  kProxyNoStatus,        // "Error: the proxy answered CONNECT without a status line"
  kProxyClosedInAnswer,  // "Error: the proxy closed the connection inside its answer to CONNECT"
  kProxyCutAnswer,       // "Error: the proxy cut its answer to CONNECT: <detail>"
  kTls,                  // "Error: TLS: <detail>"
  kChecksumMismatch,     // "Error: checksum mismatch: <detail>"
  kChecksumNotComputed,  // "Error: checksum not computed: <detail>"
  kBodyToTerminal,     // "Error: -o - needs standard output to be a pipe or a file, not a terminal"
  kUnsupportedCoding,  // "Error: unsupported transfer coding <detail>"
  kOutputBusy,         // "Error: another download is writing <detail>"
  kListToStandardOutput,  // "Error: -o - takes the body of a run of one download, from the command
                          // line"
  kUnreadableNetrc,       // "Error: unable to read netrc file <detail>"
  kUnableToCreateFolder,  // "Error: unable to create folder <detail>"
};

// The line, with detail where its text has a place for one.
void WriteErrorLine(Console& console, ErrorLine line, const Estring& detail = Estring(""));

// "Error: file incomplete: <held> of <total> bytes; run again to resume".
void WriteFileIncompleteLine(Console& console, int64_t held, int64_t total);

// "Error: file longer than the resource: <held> of <total> bytes; remove
// <name> to download it again".
void WriteFileTooLongLine(Console& console, int64_t held, int64_t total, const Estring& name);

// "Error: the server asks to retry after <asked> s, longer than <longest> s".
void WriteRetryTooLateLine(Console& console, const Estring& asked, int64_t longest);

// On a terminal only, "Error: " and the reason of a failed connect, send or
// receive in plain words (SocketFailureWords); a pipe or a file is told by
// the exit status alone, as it always was.
void WriteSocketFailureLine(Console& console, int socket_code);

// "connection refused", "host not found", "network unreachable", "connection
// timed out", "connection reset", "port outside 1 to 65535" and the like, for
// a socket code (net/socket_codes.h).
Estring SocketFailureWords(int socket_code);

// "HTTP Error: <status code> <reason text>", both as the server sent them
// and as the console shows a server's text.
void WriteHttpErrorLine(Console& console, const Estring& status_code, const Estring& reason_text);

// What is wrong with a line of a list file (-i), after its number.
enum class ListFault {
  kUrlNotFirst,      // "<detail> before the URL": the line must begin with its URL
  kUnknownWord,      // "unknown word <detail>"
  kNameMissing,      // "-o needs a file name"
  kGivenTwice,       // "<detail> given twice"
  kZeroByte,         // "a zero byte"
  kNoHost,           // "the URL names no host"
  kInvalidHostName,  // "invalid host name"
  kPortOutOfRange,   // "port outside 1 to 65535"
  kChecksumProblem,  // <detail>: what ParseChecksumOption found wrong
};

// These are values, not lines written: the list and its names are checked
// whole before a run writes anything of its own. Text from outside (a word of
// the list, a URL, a name) is as it came; the line is written through
// ServerText.

// "Error: list line <number>: <fault>".
Estring ListLineErrorText(int64_t line_number, ListFault fault, const Estring& detail);

// "Error: unable to read list <name>", for a list file that cannot be opened
// or read to its end ("standard input" for -i -).
Estring UnreadableListText(const Estring& name);

// "Error: <first_url> and <second_url> would both write <name>".
Estring SharedOutputText(const Estring& first_url, const Estring& second_url, const Estring& name);

// "Error: <url> would write <name>, a side file of <owner_name>, which
// <owner_url> writes".
Estring SideFileClashText(const Estring& url, const Estring& name, const Estring& owner_url,
                          const Estring& owner_name);

#endif  // TUGLINE_CONSOLE_ERROR_LINES_H
