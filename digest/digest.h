// Digest: SHA-256 or SHA-512 of a stream of bytes, computed by the OpenSSL
// that the program loads at run time for https (net/openssl_library.h); the
// first Begin() of the process loads it, if no TLS session did before.
//
// Begin() starts a digest, Update() adds bytes, Finish() gives the value and
// ends it; Begin() may start another one afterwards. Codes: 0;
// kDigestUnavailable when OpenSSL cannot be had, with the reason in
// ErrorText() (such as "the OpenSSL library (libssl.so.3) could not be
// loaded"; built without TLS, "--checksum needs OpenSSL, which this build of
// tugline does not use"); kDigestFailed when OpenSSL refuses a step. Update()
// and Finish() without a successful Begin() fail with the code of that
// Begin().
//
// The object owns its OpenSSL context and cannot be copied. One object is for
// one thread at a time; separate objects may run in separate threads.
#ifndef TUGLINE_DIGEST_DIGEST_H
#define TUGLINE_DIGEST_DIGEST_H

#include <cstddef>

#include "digest/digest_value.h"
#include "text/estring.h"

// Whether this build can compute digests: it has OpenSSL when it has TLS.
constexpr bool kDigestBuiltIn = TUGLINE_TLS_BUILT_IN != 0;

struct evp_md_ctx_st;

class Digest {
 public:
  Digest() = default;
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  int Begin(DigestAlgorithm algorithm);
  int Update(const void* data, size_t count);
  // The digest of every byte given since Begin(); value is empty on a failure.
  int Finish(DigestValue& value);

  // The reason of the last failure; empty before any.
  const Estring& ErrorText() const { return error_text_; }

 private:
  int Fail(int code, const char* reason);
  // Fail, and the code is the one of every Update() and Finish() until the
  // next Begin().
  int FailToBegin(int code, const char* reason);
  // The code of an Update() or Finish() while no digest runs.
  int NotRunning();

  evp_md_ctx_st* context_ = nullptr;
  DigestAlgorithm algorithm_ = DigestAlgorithm::kSha256;
  // The code of the Begin() that failed last, for Update() and Finish();
  // 0 after a successful one.
  int begin_code_ = 0;
  bool running_ = false;
  Estring error_text_;
};

#endif  // TUGLINE_DIGEST_DIGEST_H
