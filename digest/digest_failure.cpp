// How a Digest fails, the same with OpenSSL and in a build without it.
#include "digest/digest.h"

int Digest::Fail(int code, const char* reason) {
  running_ = false;
  error_text_ = reason;
  return code;
}

int Digest::FailToBegin(int code, const char* reason) {
  begin_code_ = code;
  return Fail(code, reason);
}

int Digest::NotRunning() {
  if (begin_code_ != 0) return begin_code_;
  return Fail(kDigestFailed, "no digest is running");
}
