// What a run does after an attempt that failed: whether another attempt can
// mend it, and how long to wait before it.
//
// Worth another attempt: a refused or unreachable connection, a temporary
// name look-up failure, a time-out, a reset, a body or header block cut
// short, a 206 that left the file short, and the answers 408, 429, 500, 502,
// 503 and 504. Not: any other HTTP error, a changed resource, a refused
// resumption, a TLS failure, a write error, a bad host name, a port outside
// 1 to 65535, a redirect refused or one too many, and a stop signal.
#ifndef TUGLINE_HTTP_RETRY_POLICY_H
#define TUGLINE_HTTP_RETRY_POLICY_H

#include <cstdint>
#include <ctime>

#include "http/response_head.h"
#include "http/run_outcome.h"
#include "text/estring.h"

// The longest wait the program makes on its own, and the longest a server
// may ask for with Retry-After.
constexpr int64_t kMaxBackoffSeconds = 60;
constexpr int64_t kMaxRetryAfterSeconds = 600;

// How the attempt ended: its outcome, the last error of its last socket,
// the status of its last answer ("" when none came) and the wait that
// answer asked for.
struct AttemptEnd {
  Outcome Value = Outcome::kComplete;
  int SocketError = 0;
  Estring Status;
  Estring RetryAfter;  // the answer's Retry-After, seconds or an HTTP date
};

// The end of an attempt with the outcome value, whose last socket ended with
// socket_error, and whose last answer is last_answer (one whose head never
// came has no status): of the answer, the status and its Retry-After count.
AttemptEnd AttemptEndOf(Outcome value, int socket_error, const ResponseHead& last_answer);

bool WorthAnotherAttempt(const AttemptEnd& end);

// The seconds before the attempt after `attempts_made` ones: 1, then
// doubling, at most kMaxBackoffSeconds.
int64_t BackoffSeconds(int attempts_made);

// A Retry-After value in seconds from now: digits, or an HTTP date that is
// a real moment (one in the past is 0). -1 when the value is empty or
// neither ("31 Feb" included); digits past what 63 bits hold are
// kRetryAfterBeyondCount, longer than any wait.
constexpr int64_t kRetryAfterBeyondCount = INT64_MAX;
int64_t RetryAfterSeconds(const Estring& value, std::time_t now);

// The wait the attempt's last answer asks for (RetryAfterSeconds): only a
// 503 or a 429 says when the server will serve again, so on any other
// answer, a cut 200 or a redirect among them, -1.
int64_t AskedWaitSeconds(const AttemptEnd& end, std::time_t now);

#endif  // TUGLINE_HTTP_RETRY_POLICY_H
