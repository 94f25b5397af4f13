#include "http/retry_policy.h"

#include "net/socket_codes.h"
#include "text/ascii.h"

namespace {

// A connection that the peer or the network ended under way.
bool IsCutConnection(int code) {
  return code == kConnectionReset || code == kNetworkReset || code == kConnectionAborted ||
         code == kBrokenPipe;
}

// Failures of the connection itself that the network, not the server's
// answer, brought: another connection may fare better.
bool IsPassingSocketFailure(int code) {
  switch (code) {
    case kConnectionRefused:
    case kNetworkUnreachable:
    case kHostUnreachable:
    case kLookUpTryAgain:
    case kTimedOut:
      return true;
    default:
      return IsCutConnection(code);
  }
}

bool IsPassingStatus(const Estring& status) {
  static const char* const kPassing[] = {"408", "429", "500", "502", "503", "504"};
  for (const char* code : kPassing) {
    if (status == code) return true;
  }
  return false;
}

// Digits only; a number past 63 bits is kRetryAfterBeyondCount.
int64_t SecondsValue(const char* text) {
  if (*text == '\0') return -1;
  int64_t seconds = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (!IsAsciiDigit(*c)) return -1;
    const int digit = *c - '0';
    seconds = seconds > (kRetryAfterBeyondCount - digit) / 10 ? kRetryAfterBeyondCount
                                                              : seconds * 10 + digit;
  }
  return seconds;
}

// Whether the parts as written name the moment: timegm carries an
// impossible date over ("31 Feb" becomes 3 March) instead of refusing it.
bool IsRealMoment(const std::tm& parts, std::time_t moment) {
  std::tm back = {};
  if (gmtime_r(&moment, &back) == nullptr) return false;
  return back.tm_year == parts.tm_year && back.tm_mon == parts.tm_mon &&
         back.tm_mday == parts.tm_mday && back.tm_hour == parts.tm_hour &&
         back.tm_min == parts.tm_min && back.tm_sec == parts.tm_sec;
}

// The three forms an HTTP date may take, the preferred one first.
int64_t DateValue(const char* text, std::time_t now) {
  static const char* const kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                       "%a %b %e %H:%M:%S %Y"};
  for (const char* form : kForms) {
    std::tm parts = {};
    const char* end = strptime(text, form, &parts);
    if (end == nullptr || *end != '\0') continue;
    const std::tm written = parts;
    std::time_t moment = timegm(&parts);
    if (!IsRealMoment(written, moment)) return -1;
    return moment > now ? static_cast<int64_t>(moment - now) : 0;
  }
  return -1;
}

}  // namespace

AttemptEnd AttemptEndOf(Outcome value, int socket_error, const ResponseHead& last_answer) {
  AttemptEnd end;
  end.Value = value;
  end.SocketError = socket_error;
  end.Status = last_answer.StatusCode;
  end.RetryAfter = last_answer.RetryAfter;
  return end;
}

bool WorthAnotherAttempt(const AttemptEnd& end) {
  switch (end.Value) {
    case Outcome::kSocketFailed:
      return IsPassingSocketFailure(end.SocketError);
    case Outcome::kTlsFailed:
      // A connection cut under TLS is cut as any other; the handshake's and
      // the certificate's failures are kTlsError and stay as they are.
      return IsCutConnection(end.SocketError);
    case Outcome::kConnectionClosed:
    case Outcome::kHeadersCut:
    case Outcome::kNoProxyAnswer:
    case Outcome::kFileIncomplete:
      return true;
    case Outcome::kHttpError:
      return IsPassingStatus(end.Status);
    default:
      return false;
  }
}

int64_t BackoffSeconds(int attempts_made) {
  int64_t seconds = 1;
  for (int i = 1; i < attempts_made && seconds < kMaxBackoffSeconds; ++i) seconds *= 2;
  return seconds < kMaxBackoffSeconds ? seconds : kMaxBackoffSeconds;
}

int64_t AskedWaitSeconds(const AttemptEnd& end, std::time_t now) {
  if (end.Status != "503" && end.Status != "429") return -1;
  return RetryAfterSeconds(end.RetryAfter, now);
}

int64_t RetryAfterSeconds(const Estring& value, std::time_t now) {
  int64_t seconds = SecondsValue(value.Text());
  return seconds >= 0 ? seconds : DateValue(value.Text(), now);
}
