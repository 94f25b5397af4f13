/*
 * Keeps the one outcome that a run ends with: the first failure recorded stands, and only a stop
 * can displace it, as long as no closing line is out. WriteClosingLine turns the outcome into at
 * most one console line, and ExitStatus maps it to a number.
 */
#include "driver/run_outcome.h"

#include "driver/console.h"

void RunOutcome::Fail(Outcome outcome) {
  // A stop the user asked for is what they need to hear about, unless a
  // closing line has already told why the run ended.
  bool replaces =
      value_ == Outcome::kComplete || (outcome == Outcome::kInterrupted && !line_written_);
  if (replaces) value_ = outcome;
}

// Counts are stored only together with the outcome, so a call that comes after another failure
// leaves no stray numbers behind.
void RunOutcome::FailIncomplete(int64_t held, int64_t total) {
  if (value_ != Outcome::kComplete) return;
  value_ = Outcome::kFileIncomplete;
  held_ = held;
  total_ = total;
}

void RunOutcome::WriteClosingLine(const Estring& output_name) {
  if (line_written_) return;
  switch (value_) {
    case Outcome::kConnectionClosed:
      WriteLine("Error: connection closed before completion");
      break;
    case Outcome::kResponseHeaderTooLong:
      WriteLine("Error: response header too long");
      break;
    case Outcome::kWriteFailed:
      WriteLine("Error: unable to write file " + output_name);
      break;
    case Outcome::kInterrupted:
      WriteLine("Error: transfer interrupted");
      break;
    case Outcome::kTooManyRedirects:
      WriteLine("Error: too many redirects");
      break;
    case Outcome::kFileIncomplete:
      WriteLine("Error: file incomplete: " + Estring::FromNumber(held_) + " of " +
                Estring::FromNumber(total_) + " bytes; run again to resume");
      break;
    case Outcome::kRedirectDowngrade:
      WriteLine("Error: redirect from https to http refused");
      break;
    default:
      // line_written_ stays false here, so a stop can still replace an outcome such as kHttpError
      // and get its own line.
      return;
  }
  line_written_ = true;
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
    // An outcome without a case above ends as 1.
    default:
      return 1;
  }
}
