/*
 * Turns failure kinds, socket codes and list faults into the English lines a user reads. The Write
 * functions put a line together and hand it to Console::WriteLine, which ends it; the functions
 * that return an Estring leave the writing to their caller. Fixed wording comes from two switches
 * and a table of socket codes, and the variable part is joined on as a detail. Nothing is kept
 * between calls.
 */
#include "console/error_lines.h"

#include "net/socket_codes.h"
#include "net/socket_error.h"

namespace {

// A text that ends in a blank expects a detail right behind it, as in "unable to write file " plus
// a name; the others are whole without one. The switch has no default, so a compiler that warns
// about unhandled enumerators points at a newly added kind. The empty string after it serves
// values outside the enumeration.
const char* TextOf(ErrorLine line) {
  switch (line) {
    case ErrorLine::kConnectionClosed:
      return "connection closed before completion";
    case ErrorLine::kHeaderTooLong:
      return "response header too long";
    case ErrorLine::kUnableToWrite:
      return "unable to write file ";
    case ErrorLine::kUnableToCreate:
      return "unable to create file ";
    case ErrorLine::kInterrupted:
      return "transfer interrupted";
    case ErrorLine::kTooManyRedirects:
      return "too many redirects";
    case ErrorLine::kRedirectDowngrade:
      return "redirect from https to http refused";
    case ErrorLine::kInvalidHostName:
      return "invalid host name";
    case ErrorLine::kProxyClosed:
      return "the proxy closed the connection without answering CONNECT";
    case ErrorLine::kProxyFailed:
      return "the proxy did not answer CONNECT: ";
    case ErrorLine::kProxyNoStatus:
      return "the proxy answered CONNECT without a status line";
    case ErrorLine::kProxyClosedInAnswer:
      return "the proxy closed the connection inside its answer to CONNECT";
    case ErrorLine::kProxyCutAnswer:
      return "the proxy cut its answer to CONNECT: ";
    case ErrorLine::kTls:
      return "TLS: ";
    case ErrorLine::kChecksumMismatch:
      return "checksum mismatch: ";
    case ErrorLine::kChecksumNotComputed:
      return "checksum not computed: ";
    case ErrorLine::kBodyToTerminal:
      return "-o - needs standard output to be a pipe or a file, not a terminal";
    case ErrorLine::kUnsupportedCoding:
      return "unsupported transfer coding ";
    case ErrorLine::kOutputBusy:
      return "another download is writing ";
    case ErrorLine::kListToStandardOutput:
      return "-o - takes the body of a run of one download, from the command line";
    case ErrorLine::kUnreadableNetrc:
      return "unable to read netrc file ";
    case ErrorLine::kUnableToCreateFolder:
      return "unable to create folder ";
  }
  return "";
}

// How detail is used depends on the fault: it leads the text (kGivenTwice), ends it
// (kUnknownWord), is the whole text (kChecksumProblem) or is ignored (kZeroByte). A caller must
// therefore pass the offending word for the first two and a complete phrase for the third.
Estring ListFaultText(ListFault fault, const Estring& detail) {
  switch (fault) {
    case ListFault::kUrlNotFirst:
      return detail + " before the URL";
    case ListFault::kUnknownWord:
      return "unknown word " + detail;
    case ListFault::kNameMissing:
      return "-o needs a file name";
    case ListFault::kGivenTwice:
      return detail + " given twice";
    case ListFault::kZeroByte:
      return "a zero byte";
    case ListFault::kNoHost:
      return "the URL names no host";
    case ListFault::kInvalidHostName:
      return "invalid host name";
    case ListFault::kPortOutOfRange:
      return "port outside 1 to 65535";
    case ListFault::kChecksumProblem:
      return detail;
  }
  return detail;
}

// Pairs a socket code with its wording. Several codes may share the same words, but a code should
// appear once, as the search stops at its first entry.
struct SocketWords {
  int Code;
  const char* Words;
};

// The failures a user meets, in the words of other download tools; the rest
// keep the socket table's text.
constexpr SocketWords kSocketWords[] = {
    {kConnectionRefused, "connection refused"},
    {kHostNotFound, "host not found"},
    {kHostWithoutAddress, "host not found"},
    {kLookUpTryAgain, "host name look-up failed for now; try again"},
    {kLookUpFailed, "host name look-up failed"},
    {kNetworkUnreachable, "network unreachable"},
    {kNetworkDown, "network down"},
    {kHostUnreachable, "host unreachable"},
    {kHostDown, "host down"},
    {kPortOutOfRange, "port outside 1 to 65535"},
    {kTimedOut, "connection timed out"},
    {kConnectionReset, "connection reset"},
    {kNetworkReset, "connection reset"},
    {kConnectionAborted, "connection aborted"},
    {kBrokenPipe, "connection closed while sending"},
};

}  // namespace

// No separator is put between text and detail, so the blank has to come from TextOf. For a kind
// whose text is complete, detail should be empty or it would run into the last word.
void WriteErrorLine(Console& console, ErrorLine line, const Estring& detail) {
  console.WriteLine(Estring("Error: ") + TextOf(line) + detail);
}

// Both counts are printed as plain bytes: held 1024 and total 4096 give "1024 of 4096 bytes". The
// caller has already decided that the file is short; nothing is compared here.
void WriteFileIncompleteLine(Console& console, int64_t held, int64_t total) {
  console.WriteLine("Error: file incomplete: " + Estring::FromNumber(held) + " of " +
                    Estring::FromNumber(total) + " bytes; run again to resume");
}

void WriteFileTooLongLine(Console& console, int64_t held, int64_t total, const Estring& name) {
  console.WriteLine("Error: file longer than the resource: " + Estring::FromNumber(held) + " of " +
                    Estring::FromNumber(total) + " bytes; remove " + name +
                    " to download it again");
}

// The server's delay arrives as text and is shown as handed over, so no number conversion can
// overflow on it; only the limit is a number.
void WriteRetryTooLateLine(Console& console, const Estring& asked, int64_t longest) {
  console.WriteLine("Error: the server asks to retry after " + asked + " s, longer than " +
                    Estring::FromNumber(longest) + " s");
}

Estring SocketFailureWords(int socket_code) {
  for (const SocketWords& entry : kSocketWords) {
    if (entry.Code == socket_code) return entry.Words;
  }
  // A table text starts a sentence ("Connection aborted"); here it follows
  // "Error: " in the middle of one.
  Estring text = SocketErrorText(socket_code);
  // Only an ASCII capital is changed, whatever the locale: 'C' (67) becomes 67 - 65 + 97 = 99,
  // 'c'.
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// On a pipe or a file this writes nothing at all, so a caller can't count on a line having
// appeared.
void WriteSocketFailureLine(Console& console, int socket_code) {
  if (console.OnTerminal()) console.WriteLine("Error: " + SocketFailureWords(socket_code));
}

// The code and reason go through ServerText together, so control bytes in them show as hex on a
// terminal and stay unchanged elsewhere. With an empty reason the line ends in a blank.
void WriteHttpErrorLine(Console& console, const Estring& status_code, const Estring& reason_text) {
  console.WriteLine("HTTP Error: " + console.ServerText(status_code + " " + reason_text));
}

Estring ListLineErrorText(int64_t line_number, ListFault fault, const Estring& detail) {
  return "Error: list line " + Estring::FromNumber(line_number) + ": " +
         ListFaultText(fault, detail);
}

Estring UnreadableListText(const Estring& name) { return "Error: unable to read list " + name; }

Estring SharedOutputText(const Estring& first_url, const Estring& second_url, const Estring& name) {
  return "Error: " + first_url + " and " + second_url + " would both write " + name;
}

// The sentence names owner_name before owner_url, the reverse of the parameters. All four have the
// same type, so swapped arguments compile and merely blame the wrong download.
Estring SideFileClashText(const Estring& url, const Estring& name, const Estring& owner_url,
                          const Estring& owner_name) {
  return "Error: " + url + " would write " + name + ", a side file of " + owner_name + ", which " +
         owner_url + " writes";
}
