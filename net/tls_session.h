// TlsSession: the client side of one TLS connection, on OpenSSL 3, over a
// TlsCarrier (net/tls_carrier.h) that it owns: the connected non-blocking
// TCP descriptor (net/descriptor_carrier.h), or, for TLS inside a tunnel
// through an https proxy, an outer session whose application data its
// records are, with that session's waits and failures. A session is a
// carrier itself, so that another can run inside it.
//
// Begin() sets the session up for a host: TLS 1.2 at least, SNI with the
// host name (never with an IP address), the peer's chain verified against
// OpenSSL's default trust store (so SSL_CERT_FILE and SSL_CERT_DIR apply) and
// the name or address checked against the certificate's subjectAltName (a
// common name never stands for a host name). A name's final dot is left out
// of both. Verification cannot be turned off. Every session of the process
// shares one client context, made by the first Begin(), so the trust store
// is read once. On a descriptor, OpenSSL's own socket BIO carries the bytes
// when the process ignores SIGPIPE (the program does), as that BIO writes
// with write(); otherwise the carrier does, through a BIO of
// net/carrier_bio.h, and a descriptor's carrier sends with send(MSG_NOSIGNAL),
// so the session never raises SIGPIPE.
//
// The session never waits itself. Handshake, Read and Write each make one
// attempt; when the carrier is not ready they return 0 and set `wait` to
// what the caller must poll the descriptor for before calling again with the
// same arguments. Codes: 0; -1 when the stream ended (a close_notify, or the
// TCP connection closed without one, which CloseNotifyReceived() tells
// apart); a socket code of net/platform_error.h when a send or receive
// failed; and kTlsError for every TLS failure (set-up, handshake,
// verification, a broken record later, a failure of the outer session), with
// the reason in plain words in ErrorText().
//
// OpenSSL is loaded by the first Begin() of the process (net/openssl_library.h);
// when it cannot be, Begin() fails with kTlsError and a reason such as "the
// OpenSSL library (libssl.so.3) could not be loaded". Built without TLS
// (TUGLINE_TLS off) the session exists but Begin() fails with kTlsError and
// "https support was not built in".
//
// Kernel TLS: a session straight on a descriptor asks OpenSSL for kTLS
// (SSL_OP_ENABLE_KTLS); OpenSSL hands a direction to the kernel when its
// socket BIO carries the session, the kernel has the TLS module and the
// cipher suite suits it. KernelDecrypts() tells when the kernel does, so
// that the plain descriptor may then be read directly. A session inside a
// tunnel never asks. Every handshake completed on a descriptor notes its
// path for LastTlsPath().
//
// The destructor sends a close_notify when the session is healthy, without
// waiting for room or for the peer's answer, and frees everything; then its
// carrier goes, so a session inside another sends its close_notify before
// the outer one. The object cannot be copied.
#ifndef TUGLINE_NET_TLS_SESSION_H
#define TUGLINE_NET_TLS_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/carrier_bio.h"
#include "net/socket_codes.h"
#include "net/tls_carrier.h"
#include "text/estring.h"

// Whether this build has TLS (the CMake option TUGLINE_TLS).
constexpr bool kTlsBuiltIn = TUGLINE_TLS_BUILT_IN != 0;

// Which path the application data of a session on a descriptor took.
enum class TlsPath { kNone, kUserspace, kKernel };

// The path of the last handshake completed on a descriptor in this process
// (kNone before any), from any thread.
TlsPath LastTlsPath();
// "ktls", "userspace" or "none".
inline const char* TlsPathName(TlsPath path) {
  return path == TlsPath::kKernel ? "ktls" : path == TlsPath::kUserspace ? "userspace" : "none";
}

// The address that the certificate is checked against when the host is an
// IP literal: Length bytes of Bytes (4 for IPv4, 16 for IPv6) in network
// order. Length 0 for a host name, which is checked as a name.
struct TlsIpLiteral {
  uint8_t Bytes[16] = {0};
  size_t Length = 0;
};

struct ssl_st;
class OpensslLibrary;

class TlsSession : public TlsCarrier {
 public:
  TlsSession() = default;
  ~TlsSession() override;
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Prepares the session over carrier for host_name; the session owns the
  // carrier from then on, whatever the outcome. An outer session as carrier
  // must have completed its handshake. A host that is an IP literal has
  // its address in ip_literal. 0 or kTlsError.
  int Begin(std::unique_ptr<TlsCarrier> carrier, const char* host_name,
            const TlsIpLiteral& ip_literal);
  // One step of the handshake and the verification.
  int Handshake(TlsWait& wait);
  // At most maximum (> 0) bytes of application data, as many as have
  // arrived; received > 0 on 0.
  int Read(char* destination, int32_t maximum, int32_t& received, TlsWait& wait) override;
  // Some of the length (> 0) bytes; written > 0 on 0. A call that waited
  // must be repeated with the same data and length.
  int Write(const char* data, int32_t length, int32_t& written, TlsWait& wait) override;
  // The application data is on no descriptor as it is.
  int Descriptor() const override { return kNoDescriptor; }

  // Whether the session runs inside another one.
  bool RunsInsideTls() const;

  // Whether Begin asked OpenSSL for kernel TLS (on a descriptor, not in a
  // tunnel).
  bool AsksForKernelTls() const;
  // Whether OpenSSL's socket BIO carries the session (see above).
  bool CarriedBySocketLayer() const;
  // Whether the kernel decrypts what arrives, after the handshake, with no
  // decrypted byte waiting in OpenSSL: then the descriptor carries the
  // plain application data. Never inside a tunnel.
  bool KernelDecrypts() const;

  // The reason of the last kTlsError; empty before any.
  Estring ErrorText() const override { return error_text_; }
  // Whether the stream's end (-1) came with the peer's close_notify; an end
  // without it may be an attacker's cut.
  bool CloseNotifyReceived() const { return close_notify_received_; }

 private:
  bool OnDescriptor() const;
  void PrepareCall();
  // The code of a failed SSL call whose result was `result`, or 0 with
  // wait set when it only has to wait.
  int Outcome(int result, TlsWait& wait);
  // The code of the carrier's failed send or receive behind an SSL call's
  // error, or 0.
  int CarrierFailure(int error, int system_error) const;
  int SocketBioFailure(int error, int system_error) const;
  int BrokenCode(int carrier_failure);
  bio_st* NewBio(const OpensslLibrary& openssl);
  // Whether the stream under the session ended (the peer closed TCP).
  bool TransportEnded() const;
  int Fail(const char* reason);
  int FailFromQueue(const char* fallback);

  // Declared first, so that it goes after everything that may still send
  // through it.
  std::unique_ptr<TlsCarrier> carrier_;
  // Set by a Begin() that found the library; nothing of OpenSSL is called
  // without it.
  const OpensslLibrary* openssl_ = nullptr;
  ssl_st* ssl_ = nullptr;
  // Whether OpenSSL's socket BIO carries the records; else carrier_bio_,
  // of carrier_method_.
  bool socket_layer_ = false;
  bio_method_st* carrier_method_ = nullptr;
  CarrierBio carrier_bio_;
  // A failure that Read met after bytes it handed out, for its next call.
  int deferred_code_ = 0;
  bool handshake_done_ = false;
  // After a fatal error OpenSSL forbids a close_notify.
  bool broken_ = false;
  // The code of that error, which every later Read and Write returns.
  int broken_failure_ = 0;
  bool close_notify_received_ = false;
  Estring error_text_;
};

#endif  // TUGLINE_NET_TLS_SESSION_H
