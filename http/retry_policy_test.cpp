#include "http/retry_policy.h"

#include <gtest/gtest.h>

#include "net/socket_codes.h"

namespace {

// One row of the attempt table. The middle three fields are copied into an AttemptEnd, and name
// only labels a failed check.
struct AttemptCase {
  const char* name;
  Outcome value;
  int socket_error;
  const char* status;
  bool worth_another;
};

const AttemptCase kAttemptCases[] = {
    {"refused", Outcome::kSocketFailed, kConnectionRefused, "", true},
    {"network unreachable", Outcome::kSocketFailed, kNetworkUnreachable, "", true},
    {"host unreachable", Outcome::kSocketFailed, kHostUnreachable, "", true},
    {"look-up for now", Outcome::kSocketFailed, kLookUpTryAgain, "", true},
    {"time-out", Outcome::kSocketFailed, kTimedOut, "", true},
    {"reset", Outcome::kSocketFailed, kConnectionReset, "", true},
    {"reset by the network", Outcome::kSocketFailed, kNetworkReset, "", true},
    {"aborted", Outcome::kSocketFailed, kConnectionAborted, "", true},
    {"send after close", Outcome::kSocketFailed, kBrokenPipe, "", true},
    {"unknown host", Outcome::kSocketFailed, kHostNotFound, "", false},
    {"port outside 1 to 65535", Outcome::kSocketFailed, kPortOutOfRange, "", false},
    {"signal in a wait", Outcome::kSocketFailed, kInterrupted, "", false},
    {"no buffers", Outcome::kSocketFailed, kNoBufferSpace, "", false},
    {"body cut", Outcome::kConnectionClosed, kPeerClosed, "200", true},
    {"header block cut", Outcome::kHeadersCut, kPeerClosed, "", true},
    {"no CONNECT answer", Outcome::kNoProxyAnswer, kPeerClosed, "", true},
    {"short 206", Outcome::kFileIncomplete, kPeerClosed, "206", true},
    {"408", Outcome::kHttpError, kPeerClosed, "408", true},
    {"429", Outcome::kHttpError, 0, "429", true},
    {"500", Outcome::kHttpError, 0, "500", true},
    {"502", Outcome::kHttpError, 0, "502", true},
    {"503", Outcome::kHttpError, 0, "503", true},
    {"504", Outcome::kHttpError, 0, "504", true},
    {"404", Outcome::kHttpError, 0, "404", false},
    {"403", Outcome::kHttpError, 0, "403", false},
    {"501", Outcome::kHttpError, 0, "501", false},
    {"407 of a proxy", Outcome::kHttpError, 0, "407", false},
    {"TLS handshake", Outcome::kTlsFailed, kTlsError, "", false},
    {"TLS reset", Outcome::kTlsFailed, kConnectionReset, "", true},
    {"TLS reset by the network", Outcome::kTlsFailed, kNetworkReset, "", true},
    {"TLS send after close", Outcome::kTlsFailed, kBrokenPipe, "", true},
    {"changed resource", Outcome::kServerFileChanged, 0, "200", false},
    {"no ranges", Outcome::kResumeRefused, 0, "200", false},
    {"full disk", Outcome::kWriteFailed, 0, "200", false},
    {"invalid host", Outcome::kInvalidHostName, 0, "", false},
    {"too many redirects", Outcome::kTooManyRedirects, 0, "302", false},
    {"https to http", Outcome::kRedirectDowngrade, 0, "302", false},
    {"stop signal", Outcome::kInterrupted, kInterrupted, "", false},
    {"header too long", Outcome::kResponseHeaderTooLong, 0, "200", false},
    {"complete", Outcome::kComplete, 0, "200", false},
    {"already complete", Outcome::kAlreadyComplete, 0, "416", false},
    {"no output file", Outcome::kNoOutputFile, 0, "", false},
    {"no socket", Outcome::kNoSocket, 0, "", false},
};

TEST(RetryPolicyTest, WhatIsWorthAnotherAttempt) {
  for (const AttemptCase& c : kAttemptCases) {
    // Built anew for each row, so nothing carries over; RetryAfter stays unset because the
    // decision does not read it.
    AttemptEnd end;
    end.Value = c.value;
    end.SocketError = c.socket_error;
    end.Status = c.status;
    EXPECT_EQ(WorthAnotherAttempt(end), c.worth_another) << c.name;
  }
}

// What an attempt's last answer says to the policy: whether another attempt
// is worth it and how long the server asks to wait for it.
TEST(RetryPolicyTest, TheLastAnswerSaysWhetherAndWhenToTryAgain) {
  // 2015-10-21 07:28:00 GMT.
  const std::time_t now = 1445412480;
  const struct {
    const char* name;
    Outcome value;
    int socket_error;
    const char* status;  // "": no head came
    const char* retry_after;
    bool worth_another;
    int64_t asked_wait;
  } cases[] = {
      {"503 in seconds", Outcome::kHttpError, 0, "503", "30", true, 30},
      {"429 as a date", Outcome::kHttpError, 0, "429", "Wed, 21 Oct 2015 07:28:20 GMT", true, 20},
      {"500 asks for no wait", Outcome::kHttpError, 0, "500", "30", true, -1},
      {"404 is final", Outcome::kHttpError, 0, "404", "30", false, -1},
      {"a cut 200", Outcome::kConnectionClosed, kPeerClosed, "200", "30", true, -1},
      {"no answer: refused", Outcome::kSocketFailed, kConnectionRefused, "", "", true, -1},
  };
  for (const auto& c : cases) {
    ResponseHead answer;
    answer.StatusCode = c.status;
    answer.RetryAfter = c.retry_after;
    const AttemptEnd end = AttemptEndOf(c.value, c.socket_error, answer);
    EXPECT_EQ(WorthAnotherAttempt(end), c.worth_another) << c.name;
    EXPECT_EQ(AskedWaitSeconds(end, now), c.asked_wait) << c.name;
  }
}

TEST(RetryPolicyTest, BackoffDoublesUpToAMinute) {
  // After 6 attempts five doublings give 32; after 7 the sixth gives 64, which is cut to 60.
  const int64_t kExpected[] = {1, 2, 4, 8, 16, 32, 60, 60};
  for (int made = 1; made <= 8; ++made) {
    EXPECT_EQ(BackoffSeconds(made), kExpected[made - 1]) << "after attempt " << made;
  }
  // The doubling loop stops once it reaches 64, so a huge count neither overflows nor loops for
  // long.
  EXPECT_EQ(BackoffSeconds(1000000), 60) << "after many attempts";
}

struct RetryAfterCase {
  const char* value;
  int64_t seconds;
};

TEST(RetryPolicyTest, RetryAfterInSecondsOrAsADate) {
  // 2015-10-21 07:28:00 GMT.
  const std::time_t now = 1445412480;
  const RetryAfterCase kCases[] = {
      {"0", 0},
      {"7", 7},
      {"601", 601},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30},
      {"Wednesday, 21-Oct-15 07:29:00 GMT", 60},
      {"Wed Oct 21 07:38:00 2015", 600},
      {"Wed, 21 Oct 2015 07:00:00 GMT", 0},
      {"", -1},
      {"soon", -1},
      {"-5", -1},
      {"5 s", -1},
      {"1234567890123456789", 1234567890123456789},
      {"00000000000000000000000000007", 7},
      {"99999999999999999999999999999", kRetryAfterBeyondCount},
      {"9223372036854775807", kRetryAfterBeyondCount},
      {"9223372036854775806", 9223372036854775806},
      {"99999999999999999999x", -1},
      {"Wed, 21 Oct 2015 07:28:30 GMT trailing", -1},
      // Dates that no calendar holds are no dates.
      {"Sat, 31 Feb 2099 10:00:00 GMT", -1},
      {"Thu, 29 Feb 2017 10:00:00 GMT", -1},
      {"Sunday, 31-Apr-16 10:00:00 GMT", -1},
      {"Wed Oct 21 07:28:60 2015", -1},
      {"Wed, 29 Feb 2012 10:00:00 GMT", 0},
  };
  for (const RetryAfterCase& c : kCases) {
    EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << '"' << c.value << '"';
  }
}

// Only a 503 or a 429 says when to come back; on any other answer the
// backoff holds, however long its Retry-After.
TEST(RetryPolicyTest, OnlyA503OrA429AsksForAWait) {
  const std::time_t now = 1445412480;
  const struct {
    const char* status;
    int64_t seconds;
  } kCases[] = {{"503", 700}, {"429", 700}, {"200", -1}, {"206", -1},
                {"301", -1},  {"500", -1},  {"502", -1}, {"", -1}};
  for (const auto& c : kCases) {
    AttemptEnd end;
    end.Status = c.status;
    end.RetryAfter = "700";
    EXPECT_EQ(AskedWaitSeconds(end, now), c.seconds) << c.status;
  }
}

}  // namespace
