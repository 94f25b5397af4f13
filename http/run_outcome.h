// RunOutcome: how one run ended, as a single value.
//
// The step where a failure happens records it with Fail(); the first failure
// recorded is the run's outcome and later ones are ignored, so a run reports
// one reason and one closing line. The one exception is a stop asked for by
// the user: it replaces an earlier failure whose closing line has not been
// written (a stop while an error page is being read is reported as the
// interruption it is). WriteClosingLine() writes the line that
// ends the run for its outcome ("Error: ..."), at most once per run, and
// ExitStatus() turns the outcome into the program's exit status.
// Settle() records an end that is no failure but that no later finding may
// turn into one (a file found complete already, whatever the 416 announced).
//
// Outcomes whose report has its own place in the run (the usage line, the
// "HTTP Error" report with its error page, "Could not resume transfer" and
// the line on a changed server file, "The file is already complete", a
// failed connection's report, a TLS failure's and a missing answer to
// CONNECT, the lines of a checksum mismatch, the line of a transfer coding
// that cannot be undone) have no closing line.
#ifndef TUGLINE_HTTP_RUN_OUTCOME_H
#define TUGLINE_HTTP_RUN_OUTCOME_H

#include <cstdint>

#include "body/body_end.h"
#include "console/console.h"
#include "text/estring.h"

enum class Outcome {
  kComplete,               // every announced byte is in the file (exit 0)
  kNoConsole,              // a closed standard descriptor could not be guarded (1)
  kNoUrl,                  // no URL on the command line: usage shown (1)
  kNoSocket,               // the socket could not be set up (2)
  kNoOutputFile,           // the output file cannot be opened (3)
  kInvalidHostName,        // a host name that cannot be sent: nothing was sent (1)
  kSocketFailed,           // connect, send or receive failed or timed out (1)
  kTlsFailed,              // the TLS handshake, the certificate check or a record failed (1)
  kNoProxyAnswer,          // the proxy sent no whole answer to CONNECT (1)
  kHeadersCut,             // the stream ended inside the header block, no body followed (1)
  kResponseHeaderTooLong,  // a line or the header block of the answer beyond its limit (1)
  kConnectionClosed,       // the server closed before the body was complete (1)
  kBytesMissing,           // fewer bytes written than announced, e.g. after HEAD (1)
  kWriteFailed,            // the output file refused bytes (1)
  kInterrupted,            // a stop signal ended the run (1)
  kHttpError,              // the status was not 2xx (1)
  kResumeRefused,          // a resumed download was not answered with its missing bytes (1)
  kServerFileChanged,      // the server's file is no longer the version being resumed (1)
  kTooManyRedirects,       // -L met one redirect more than it follows (1)
  kFileIncomplete,         // every byte sent is in, but the file is shorter than the resource (1)
  kFileTooLong,            // a 206 brought more bytes than the resource's length leaves (1)
  kAlreadyComplete,        // the resumed file already held the whole recorded version (0)
  kRedirectDowngrade,      // -L met a redirect from https to http (1)
  kChecksumMismatch,       // the whole file's digest is not the one expected (1)
  kChecksumNotComputed,    // --checksum asked for a digest that could not be computed (1)
  kUnsupportedCoding,      // the body has a transfer coding the program cannot undo (1)
};

int ExitStatus(Outcome outcome);

// The outcome a body's end makes of the run: kComplete only for a whole
// body; a failed socket is kSocketFailed.
Outcome OutcomeOfBody(BodyEnd end);

class RunOutcome {
 public:
  // Records outcome unless a failure was recorded before (see above);
  // kComplete is ignored.
  void Fail(Outcome outcome);
  // kFileIncomplete, with the bytes the file holds and the resource's length
  // for its closing line.
  void FailIncomplete(int64_t held, int64_t total);
  // kFileTooLong, the same way.
  void FailTooLong(int64_t held, int64_t total);
  // kSocketFailed, with the socket's code for its closing line, which only a
  // terminal is shown (WriteSocketFailureLine).
  void FailSocket(int socket_code);
  // kTlsFailed for a TLS stream that failed under a body, with the reason
  // for its closing line, "Error: TLS: <reason>".
  void FailTlsStream(const Estring& reason);
  // Records an outcome without failure (kAlreadyComplete) under Fail's rule.
  void Settle(Outcome outcome) { Fail(outcome); }
  Outcome Value() const { return value_; }
  bool Failed() const { return ExitStatus(value_) != 0; }

  // Writes the closing line of the outcome on the console, if it has one
  // and it has not been written yet: "Error: connection closed before
  // completion", "Error: response header too long", "Error: unable to
  // write file <output_name>", "Error: transfer interrupted", "Error: too
  // many redirects", "Error: redirect from https to http refused" or
  // "Error: file incomplete: <held> of <total> bytes; run again to
  // resume"; on a terminal also the reason of a failed socket ("Error:
  // connection refused").
  void WriteClosingLine(Console& console, const Estring& output_name);
  // Right after the body: its outcome (OutcomeOfBody) under Fail's rule,
  // then the closing line, so that it comes before the report of the
  // answer. A failed socket's line (FailSocket) waits for the run's end, as
  // a failed connect's does.
  void EndBody(Console& console, const BodyResult& body, const Estring& output_name);

 private:
  void FailWithLength(Outcome outcome, int64_t held, int64_t total);

  Outcome value_ = Outcome::kComplete;
  bool line_written_ = false;
  int64_t held_ = 0;  // for the line of kFileIncomplete or kFileTooLong
  int64_t total_ = 0;
  int socket_code_ = 0;  // for the line of kSocketFailed
  Estring tls_reason_;   // for the line of kTlsFailed under a body; empty: reported already
};

#endif  // TUGLINE_HTTP_RUN_OUTCOME_H
