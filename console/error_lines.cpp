#include "console/error_lines.h"

#include "console/console.h"

namespace {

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
    case ErrorLine::kTls:
      return "TLS: ";
    case ErrorLine::kChecksumMismatch:
      return "checksum mismatch: ";
    case ErrorLine::kChecksumNotComputed:
      return "checksum not computed: ";
  }
  return "";
}

}  // namespace

void WriteErrorLine(ErrorLine line, const Estring& detail) {
  WriteLine(Estring("Error: ") + TextOf(line) + detail);
}

void WriteFileIncompleteLine(int64_t held, int64_t total) {
  WriteLine("Error: file incomplete: " + Estring::FromNumber(held) + " of " +
            Estring::FromNumber(total) + " bytes; run again to resume");
}

void WriteHttpErrorLine(const Estring& status_code, const Estring& reason_text) {
  WriteLine("HTTP Error: " + ServerText(status_code + " " + reason_text));
}
