#include "net/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/platform_error.h"
#include "net/socket_error.h"

namespace {

constexpr int kPeerClosed = -1;
// Room for several records, so that one receive brings them all.
constexpr size_t kReadBufferSize = 256 * 1024;

TlsSession::Transport& TransportOf(BIO* bio) {
  return *static_cast<TlsSession::Transport*>(BIO_get_data(bio));
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The descriptor's own I/O under OpenSSL, in place of its socket BIO: that
// one writes with write(), which raises SIGPIPE on a connection the peer
// closed. A signal that interrupts a call is not retried (it means stop).
int TransportWrite(BIO* bio, const char* data, size_t length, size_t* written) {
  TlsSession::Transport& transport = TransportOf(bio);
  BIO_clear_retry_flags(bio);
  ssize_t count = send(transport.Descriptor, data, length, MSG_NOSIGNAL);
  if (count < 0) {
    if (WouldBlock(errno)) {
      BIO_set_retry_write(bio);
    } else {
      transport.Errno = errno;
    }
    return 0;
  }
  *written = static_cast<size_t>(count);
  return 1;
}

int TransportRead(BIO* bio, char* destination, size_t maximum, size_t* received) {
  TlsSession::Transport& transport = TransportOf(bio);
  BIO_clear_retry_flags(bio);
  ssize_t count = recv(transport.Descriptor, destination, maximum, 0);
  if (count < 0) {
    if (WouldBlock(errno)) {
      BIO_set_retry_read(bio);
    } else {
      transport.Errno = errno;
    }
    return 0;
  }
  if (count == 0) {
    transport.AtEnd = true;
    return 0;
  }
  *received = static_cast<size_t>(count);
  return 1;
}

// OpenSSL asks whether the stream ended (so that an end without close_notify
// counts as one) and flushes after its writes; nothing else applies.
long TransportControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_EOF:
      return TransportOf(bio).AtEnd ? 1 : 0;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int TransportCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* NewTransportMethod() {
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tugline socket");
  if (method == nullptr) return nullptr;
  if (BIO_meth_set_write_ex(method, TransportWrite) != 1 ||
      BIO_meth_set_read_ex(method, TransportRead) != 1 ||
      BIO_meth_set_ctrl(method, TransportControl) != 1 ||
      BIO_meth_set_create(method, TransportCreate) != 1) {
    BIO_meth_free(method);
    return nullptr;
  }
  return method;
}

// TLS 1.2 at least, the default trust store, the peer always verified.
// Read-ahead lets one receive bring several records.
SSL_CTX* NewClientContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE);
  SSL_CTX_set_read_ahead(context, 1);
  SSL_CTX_set_default_read_buffer_len(context, kReadBufferSize);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(context) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

bool SetPeerIdentity(SSL* ssl, const char* host_name, const uint8_t* ip_address) {
  if (ip_address != nullptr) {
    return X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl), ip_address, 4) == 1;
  }
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl, host_name) == 1 && SSL_set1_host(ssl, host_name) == 1;
}

}  // namespace

TlsSession::~TlsSession() {
  // A close_notify in the socket's send buffer, or nothing if there is no
  // room: the connection closes right after either way.
  if (ssl_ != nullptr && handshake_done_ && !broken_) {
    ERR_clear_error();
    SSL_shutdown(ssl_);
  }
  SSL_free(ssl_);
  BIO_meth_free(transport_method_);
  SSL_CTX_free(context_);
  ERR_clear_error();
}

int TlsSession::Begin(int descriptor, const char* host_name, const uint8_t* ip_address) {
  ERR_clear_error();
  if (host_name == nullptr || *host_name == '\0') {
    return Fail("no host name to check the certificate against");
  }
  transport_.Descriptor = descriptor;
  context_ = NewClientContext();
  if (context_ == nullptr) return FailFromQueue("the TLS context could not be set up");
  transport_method_ = NewTransportMethod();
  ssl_ = SSL_new(context_);
  if (transport_method_ == nullptr || ssl_ == nullptr) {
    return FailFromQueue("the TLS session could not be set up");
  }
  BIO* bio = BIO_new(transport_method_);
  if (bio == nullptr) return FailFromQueue("the TLS session could not be set up");
  BIO_set_data(bio, &transport_);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_connect_state(ssl_);
  if (!SetPeerIdentity(ssl_, host_name, ip_address)) {
    return FailFromQueue("the host name cannot be used for TLS");
  }
  return 0;
}

int TlsSession::Handshake(TlsWait& wait) {
  wait = TlsWait::kNone;
  ERR_clear_error();
  transport_.Errno = 0;
  int result = SSL_connect(ssl_);
  if (result == 1) {
    handshake_done_ = true;
    return 0;
  }
  int code = Outcome(result, wait);
  if (code == 0) return 0;
  broken_ = true;
  // The verification's own words say more than the handshake's failure.
  long verification = SSL_get_verify_result(ssl_);
  if (verification != X509_V_OK) return Fail(X509_verify_cert_error_string(verification));
  if (code == kPeerClosed) return Fail("the server closed the connection during the handshake");
  if (code != kTlsError) return Fail(SocketErrorText(code).Text());
  return code;
}

// Takes every record that has already arrived, up to maximum: the caller
// then writes large blocks, not one per record. A failure behind such bytes
// is kept for the next call.
int TlsSession::Read(char* destination, int32_t maximum, int32_t& received, TlsWait& wait) {
  received = 0;
  wait = TlsWait::kNone;
  if (deferred_code_ != 0) {
    int code = deferred_code_;
    deferred_code_ = 0;
    return code;
  }
  for (;;) {
    ERR_clear_error();
    transport_.Errno = 0;
    int result = SSL_read(ssl_, destination + received, maximum - received);
    if (result > 0) {
      received += result;
      if (received == maximum || SSL_has_pending(ssl_) != 1) return 0;
      continue;
    }
    TlsWait needed = TlsWait::kNone;
    int code = Outcome(result, needed);
    if (received == 0) {
      wait = needed;
      return code;
    }
    deferred_code_ = code;
    return 0;
  }
}

int TlsSession::Write(const char* data, int32_t length, int32_t& written, TlsWait& wait) {
  written = 0;
  wait = TlsWait::kNone;
  ERR_clear_error();
  transport_.Errno = 0;
  int result = SSL_write(ssl_, data, length);
  if (result > 0) {
    written = result;
    return 0;
  }
  return Outcome(result, wait);
}

int TlsSession::Outcome(int result, TlsWait& wait) {
  int error = SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ) {
    wait = TlsWait::kReadable;
    return 0;
  }
  if (error == SSL_ERROR_WANT_WRITE) {
    wait = TlsWait::kWritable;
    return 0;
  }
  if (error == SSL_ERROR_ZERO_RETURN && transport_.Errno == 0) return kPeerClosed;
  broken_ = true;
  // A failed send or receive is that failure, whatever TLS makes of it
  // (after the peer's close_notify a failed send reads as one more).
  if (transport_.Errno != 0) return SocketErrorFromErrno(transport_.Errno);
  unsigned long queued = ERR_peek_error();
  if (queued == 0 || ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return kPeerClosed;
  }
  return FailFromQueue("TLS failure");
}

int TlsSession::Fail(const char* reason) {
  error_text_ = reason;
  ERR_clear_error();
  return kTlsError;
}

// The reason of the oldest error in OpenSSL's queue, such as "wrong version
// number" or "tlsv1 alert protocol version".
int TlsSession::FailFromQueue(const char* fallback) {
  const char* reason = ERR_reason_error_string(ERR_peek_error());
  return Fail(reason != nullptr ? reason : fallback);
}
