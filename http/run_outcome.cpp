#include "http/run_outcome.h"

#include "console/error_lines.h"

void RunOutcome::Fail(Outcome outcome) {
  // A stop the user asked for is what they need to hear about, unless a
  // closing line has already told why the run ended.
  bool replaces =
      value_ == Outcome::kComplete || (outcome == Outcome::kInterrupted && !line_written_);
  if (replaces) value_ = outcome;
}

void RunOutcome::FailIncomplete(int64_t held, int64_t total) {
  FailWithLength(Outcome::kFileIncomplete, held, total);
}

void RunOutcome::FailTooLong(int64_t held, int64_t total) {
  FailWithLength(Outcome::kFileTooLong, held, total);
}

void RunOutcome::FailWithLength(Outcome outcome, int64_t held, int64_t total) {
  if (value_ != Outcome::kComplete) return;
  value_ = outcome;
  held_ = held;
  total_ = total;
}

void RunOutcome::FailSocket(int socket_code) {
  if (value_ != Outcome::kComplete) return;
  value_ = Outcome::kSocketFailed;
  socket_code_ = socket_code;
}

void RunOutcome::FailTlsStream(const Estring& reason) {
  if (value_ != Outcome::kComplete) return;
  value_ = Outcome::kTlsFailed;
  tls_reason_ = reason;
}

void RunOutcome::WriteClosingLine(Console& console, const Estring& output_name) {
  if (line_written_) return;
  switch (value_) {
    case Outcome::kConnectionClosed:
      WriteErrorLine(console, ErrorLine::kConnectionClosed);
      break;
    case Outcome::kResponseHeaderTooLong:
      WriteErrorLine(console, ErrorLine::kHeaderTooLong);
      break;
    case Outcome::kWriteFailed:
      WriteErrorLine(console, ErrorLine::kUnableToWrite, output_name);
      break;
    case Outcome::kInterrupted:
      WriteErrorLine(console, ErrorLine::kInterrupted);
      break;
    case Outcome::kTooManyRedirects:
      WriteErrorLine(console, ErrorLine::kTooManyRedirects);
      break;
    case Outcome::kFileIncomplete:
      WriteFileIncompleteLine(console, held_, total_);
      break;
    case Outcome::kFileTooLong:
      WriteFileTooLongLine(console, held_, total_, output_name);
      break;
    case Outcome::kRedirectDowngrade:
      WriteErrorLine(console, ErrorLine::kRedirectDowngrade);
      break;
    case Outcome::kSocketFailed:
      // A pipe or a file gets no line, so a stop could still replace it.
      if (!console.OnTerminal()) return;
      WriteSocketFailureLine(console, socket_code_);
      break;
    case Outcome::kTlsFailed:
      // A failed handshake or record outside a body wrote its own line.
      if (tls_reason_.Length() == 0) return;
      WriteErrorLine(console, ErrorLine::kTls, tls_reason_);
      break;
    default:
      return;
  }
  line_written_ = true;
}

void RunOutcome::EndBody(Console& console, const BodyResult& body, const Estring& output_name) {
  if (IsSocketEnd(body.End)) {
    FailSocket(body.SocketCode);
    return;
  }
  Fail(OutcomeOfBody(body.End));
  WriteClosingLine(console, output_name);
}

Outcome OutcomeOfBody(BodyEnd end) {
  switch (end) {
    case BodyEnd::kClosedEarly:
    case BodyEnd::kTlsStreamCut:
      return Outcome::kConnectionClosed;
    case BodyEnd::kWriteFailed:
      return Outcome::kWriteFailed;
    case BodyEnd::kStopped:
      return Outcome::kInterrupted;
    case BodyEnd::kLineTooLong:
      return Outcome::kResponseHeaderTooLong;
    case BodyEnd::kTimedOut:
    case BodyEnd::kReset:
    case BodyEnd::kSocketFailed:
      return Outcome::kSocketFailed;
    case BodyEnd::kComplete:
      return Outcome::kComplete;
  }
  return Outcome::kComplete;
}

int ExitStatus(Outcome outcome) {
  switch (outcome) {
    case Outcome::kComplete:
    case Outcome::kAlreadyComplete:
      return 0;
    case Outcome::kNoSocket:
      return 2;
    case Outcome::kNoOutputFile:
      return 3;
    default:
      return 1;
  }
}
