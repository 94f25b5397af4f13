/*
 * Computes digests through the EVP functions of the OpenSSL library loaded at run time. The first
 * successful setup makes context_, which later digests reuse until the destructor frees it.
 * running_ guards it: Update() and Finish() touch the context only while it is set, and each
 * failure clears it.
 */
#include "digest/digest.h"

#include "net/openssl_library.h"

namespace {

const OpensslLibrary& Openssl() { return SharedOpensslLibrary(); }

}  // namespace

Digest::~Digest() {
  // Without a context the library is not even asked for, so an unused Digest does not cause it to
  // be loaded.
  if (context_ != nullptr) Openssl().EVP_MD_CTX_free(context_);
}

int Digest::Begin(DigestAlgorithm algorithm) {
  running_ = false;
  const OpensslLibrary& openssl = Openssl();
  if (!openssl.Loaded()) return FailToBegin(kDigestUnavailable, openssl.ErrorText().Text());
  if (context_ == nullptr) context_ = openssl.EVP_MD_CTX_new();
  if (context_ == nullptr) return FailToBegin(kDigestFailed, "OpenSSL could not set up a digest");
  const EVP_MD* method =
      algorithm == DigestAlgorithm::kSha512 ? openssl.EVP_sha512() : openssl.EVP_sha256();
  if (method == nullptr || openssl.EVP_DigestInit_ex(context_, method, nullptr) != 1) {
    return FailToBegin(kDigestFailed, "OpenSSL could not start the digest");
  }
  algorithm_ = algorithm;
  begin_code_ = 0;
  running_ = true;
  return 0;
}

int Digest::Update(const void* data, size_t count) {
  if (!running_) return NotRunning();
  if (Openssl().EVP_DigestUpdate(context_, data, count) != 1) {
    return Fail(kDigestFailed, "OpenSSL could not add bytes to the digest");
  }
  return 0;
}

int Digest::Finish(DigestValue& value) {
  value = DigestValue();
  if (!running_) return NotRunning();
  // A finished context takes no more bytes until it is initialised again, so the digest counts as
  // ended even if the next step fails.
  running_ = false;
  unsigned int length = 0;
  // Filled apart from value, so that a failure leaves the caller an empty value and not half a
  // result.
  DigestValue result;
  result.Algorithm = algorithm_;
  if (Openssl().EVP_DigestFinal_ex(context_, result.Bytes, &length) != 1 ||
      length != DigestLength(algorithm_)) {
    return Fail(kDigestFailed, "OpenSSL could not finish the digest");
  }
  result.Length = length;
  value = result;
  return 0;
}
