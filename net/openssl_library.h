// OpensslLibrary: the OpenSSL functions that TlsSession and the digests of
// digest/ call, looked up at run time in libssl.so.3 (and the libcrypto it
// links), so that a run that speaks only http and checks no digest never
// loads OpenSSL: loading and relocating it made every small download slower.
//
// Each member is a pointer to the function of the same name, with that
// function's type from OpenSSL's headers. Functions that the headers offer as
// macros (SSL_CTX_set_mode, SSL_set_tlsext_host_name, BIO_set_retry_read and
// the like, BIO_get_ktls_recv) are not in the table: callers use the functions
// those macros expand to (SSL_CTX_ctrl, SSL_ctrl, BIO_set_flags, BIO_ctrl) with
// the same constants.
//
// A library that loaded stays loaded until the process ends: the pointers
// lead into it, and OpenSSL's own clean-up at exit runs its code. One that
// failed (missing, or without one of the functions) is closed again. The
// object cannot be copied.
#ifndef TUGLINE_NET_OPENSSL_LIBRARY_H
#define TUGLINE_NET_OPENSSL_LIBRARY_H

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "text/estring.h"

// The one list of the functions, for the members and their look-up: those
// of libcrypto, then those of libssl.
// clang-format off
#define TUGLINE_OPENSSL_FUNCTIONS(X)                                                        \
  X(BIO_new) X(BIO_get_data) X(BIO_set_data) X(BIO_set_init) X(BIO_set_flags)              \
  X(BIO_clear_flags) X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_free)                 \
  X(BIO_meth_set_write_ex) X(BIO_meth_set_read_ex) X(BIO_meth_set_ctrl)                    \
  X(BIO_meth_set_create) X(BIO_ctrl) X(BIO_new_socket)                                     \
  X(ERR_clear_error) X(ERR_peek_error) X(ERR_reason_error_string)                          \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)            \
  X(EVP_DigestFinal_ex) X(EVP_sha256) X(EVP_sha512)                                        \
  X(X509_VERIFY_PARAM_set1_ip) X(X509_verify_cert_error_string)                            \
  X(TLS_client_method)                                                                     \
  X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_verify)                     \
  X(SSL_CTX_set_options) X(SSL_CTX_set_default_read_buffer_len)                            \
  X(SSL_CTX_set_default_verify_paths)                                                      \
  X(SSL_new) X(SSL_free) X(SSL_ctrl) X(SSL_get0_param) X(SSL_set_hostflags)                \
  X(SSL_set1_host) X(SSL_set_bio) X(SSL_set_connect_state) X(SSL_connect)                  \
  X(SSL_get_verify_result) X(SSL_read) X(SSL_write) X(SSL_has_pending)                     \
  X(SSL_get_error) X(SSL_shutdown) X(SSL_set_options) X(SSL_get_options) X(SSL_get_rbio)
// clang-format on

class OpensslLibrary {
 public:
  // The name the program loads: the ABI of OpenSSL 3, whose headers it is
  // built with.
  static constexpr const char* kFileName = "libssl.so.3";

  // Opens file_name (a name the dynamic loader searches for, or a path) and
  // fills every member from it and the libraries it links; on a failure
  // every member is null and ErrorText() says why.
  explicit OpensslLibrary(const char* file_name);
  OpensslLibrary(const OpensslLibrary&) = delete;
  OpensslLibrary& operator=(const OpensslLibrary&) = delete;

  bool Loaded() const { return loaded_; }
  // Why the library cannot be used, in plain words; empty when it loaded.
  const Estring& ErrorText() const { return error_text_; }

  // The NOLINT: a name being declared cannot stand in parentheses.
#define TUGLINE_OPENSSL_MEMBER(name) \
  decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
  TUGLINE_OPENSSL_FUNCTIONS(TUGLINE_OPENSSL_MEMBER)
#undef TUGLINE_OPENSSL_MEMBER

 private:
  bool loaded_ = false;
  Estring error_text_;
};

// The process's OpenSSL, from kFileName: loaded by the first call (the first
// TLS session or digest), the same object and outcome on every later call,
// from any thread.
const OpensslLibrary& SharedOpensslLibrary();

#endif  // TUGLINE_NET_OPENSSL_LIBRARY_H
