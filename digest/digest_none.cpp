// Digest in a build without TLS, which has no OpenSSL: every digest fails at
// its start. The program has no digest of its own, so that its one
// implementation is the one that the rest of the world checks.
#include "digest/digest.h"

namespace {

const char kNotBuiltIn[] = "--checksum needs OpenSSL, which this build of tugline does not use";

}  // namespace

Digest::~Digest() = default;

int Digest::Begin(DigestAlgorithm algorithm) {
  algorithm_ = algorithm;
  return FailToBegin(kDigestUnavailable, kNotBuiltIn);
}

int Digest::Update(const void*, size_t) { return NotRunning(); }

int Digest::Finish(DigestValue& value) {
  value = DigestValue();
  return NotRunning();
}
