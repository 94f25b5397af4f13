#include "net/tls_session.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "net/openssl_library.h"
#include "net/platform_error.h"
#include "net/socket_codes.h"
#include "net/socket_error.h"

namespace {

// Room for four full records, so that one receive brings several. A larger
// buffer (256 KiB) was no faster over loopback and costs its size for every
// connection of a download in segments.
constexpr size_t kReadBufferSize = 64 * 1024;

std::atomic<TlsPath> last_tls_path{TlsPath::kNone};

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a
// connection the peer closed: it may carry a session only in a process that
// ignores that signal, as the program does.
bool ProcessIgnoresSigpipe() {
  struct sigaction current = {};
  return sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
         current.sa_handler == SIG_IGN;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// TLS 1.2 at least, the default trust store, the peer always verified.
// Read-ahead lets one receive bring several records. The controls are what
// the macros SSL_CTX_set_mode, SSL_CTX_set_read_ahead and
// SSL_CTX_set_min_proto_version do.
SSL_CTX* NewClientContext(const OpensslLibrary& openssl) {
  SSL_CTX* context = openssl.SSL_CTX_new(openssl.TLS_client_method());
  if (context == nullptr) return nullptr;
  openssl.SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  openssl.SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  openssl.SSL_CTX_ctrl(context, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE, nullptr);
  openssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  openssl.SSL_CTX_set_default_read_buffer_len(context, kReadBufferSize);
  if (openssl.SSL_CTX_ctrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1 ||
      openssl.SSL_CTX_set_default_verify_paths(context) != 1) {
    openssl.SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// One client context serves every session of the process: making one costs
// milliseconds (OpenSSL gathers its algorithms and reads the trust store)
// and memory, and what it holds is the same for all of them. The first
// session makes it; it lives until the process ends. nullptr when it could
// not be made.
class SharedClientContext {
 public:
  explicit SharedClientContext(const OpensslLibrary& openssl)
      : openssl_(openssl), context_(NewClientContext(openssl)) {}
  ~SharedClientContext() {
    if (context_ != nullptr) openssl_.SSL_CTX_free(context_);
  }
  SharedClientContext(const SharedClientContext&) = delete;
  SharedClientContext& operator=(const SharedClientContext&) = delete;

  SSL_CTX* Get() const { return context_; }

 private:
  const OpensslLibrary& openssl_;
  SSL_CTX* const context_;
};

SSL_CTX* ClientContext(const OpensslLibrary& openssl) {
  static const SharedClientContext shared(openssl);
  return shared.Get();
}

// The server name goes out as SSL_set_tlsext_host_name (a macro) sends it.
// Only the subjectAltName names a host: a common name that looks like one
// is never taken for it.
bool SetPeerIdentity(const OpensslLibrary& openssl, SSL* session, const Estring& host_name,
                     const TlsIpLiteral& ip_literal) {
  if (ip_literal.Length > 0) {
    return openssl.X509_VERIFY_PARAM_set1_ip(openssl.SSL_get0_param(session), ip_literal.Bytes,
                                             ip_literal.Length) == 1;
  }
  openssl.SSL_set_hostflags(
      session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  char* name = const_cast<char*>(host_name.Text());
  return openssl.SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name) ==
             1 &&
         openssl.SSL_set1_host(session, name) == 1;
}

// "example.com." is the same host as "example.com", and SNI carries names
// without the final dot (RFC 6066).
Estring WithoutFinalDot(const char* host_name) {
  Estring name(host_name);
  uint32_t length = name.Length();
  if (length > 0 && name[static_cast<int32_t>(length - 1)] == '.') return name.Left(length - 1);
  return name;
}

}  // namespace

TlsPath LastTlsPath() { return last_tls_path.load(); }

TlsSession::~TlsSession() {
  if (openssl_ == nullptr) return;
  // A close_notify in the socket's send buffer, or nothing if there is no
  // room: the connection closes right after either way.
  if (ssl_ != nullptr && handshake_done_ && !broken_) {
    openssl_->ERR_clear_error();
    openssl_->SSL_shutdown(ssl_);
  }
  openssl_->SSL_free(ssl_);
  openssl_->BIO_meth_free(carrier_method_);
  openssl_->ERR_clear_error();
}

bool TlsSession::OnDescriptor() const {
  return carrier_ != nullptr && carrier_->Descriptor() != kNoDescriptor;
}

bool TlsSession::RunsInsideTls() const { return carrier_ != nullptr && !OnDescriptor(); }

// OpenSSL is loaded here, by the first session of the process.
int TlsSession::Begin(std::unique_ptr<TlsCarrier> carrier, const char* host_name,
                      const TlsIpLiteral& ip_literal) {
  carrier_ = std::move(carrier);
  socket_layer_ = OnDescriptor() && ProcessIgnoresSigpipe();
  const OpensslLibrary& openssl = SharedOpensslLibrary();
  if (!openssl.Loaded()) return Fail(openssl.ErrorText().Text());
  openssl_ = &openssl;
  openssl.ERR_clear_error();
  Estring name = WithoutFinalDot(host_name != nullptr ? host_name : "");
  if (name == "") return Fail("no host name to check the certificate against");
  SSL_CTX* context = ClientContext(openssl);
  if (context == nullptr) return FailFromQueue("the TLS context could not be set up");
  ssl_ = openssl.SSL_new(context);
  if (ssl_ == nullptr) return FailFromQueue("the TLS session could not be set up");
  BIO* bio = NewBio(openssl);
  if (bio == nullptr) return FailFromQueue("the TLS session could not be set up");
  openssl.SSL_set_bio(ssl_, bio, bio);
  openssl.SSL_set_connect_state(ssl_);
  // The kernel can only take over a session that it carries itself, and
  // OpenSSL hands it one only through its socket BIO.
  if (OnDescriptor()) openssl.SSL_set_options(ssl_, SSL_OP_ENABLE_KTLS);
  if (!SetPeerIdentity(openssl, ssl_, name, ip_literal)) {
    return FailFromQueue("the host name cannot be used for TLS");
  }
  return 0;
}

// OpenSSL's socket BIO on the descriptor where it may carry the session
// (it does not close the descriptor), else a BIO over the carrier.
BIO* TlsSession::NewBio(const OpensslLibrary& openssl) {
  if (socket_layer_) return openssl.BIO_new_socket(carrier_->Descriptor(), BIO_NOCLOSE);
  carrier_method_ = CarrierBio::NewMethod(openssl);
  if (carrier_method_ == nullptr) return nullptr;
  return carrier_bio_.Open(openssl, carrier_method_, *carrier_);
}

bool TlsSession::CarriedBySocketLayer() const { return socket_layer_; }

int TlsSession::Handshake(TlsWait& wait) {
  wait = TlsWait::kNone;
  PrepareCall();
  int result = openssl_->SSL_connect(ssl_);
  if (result == 1) {
    handshake_done_ = true;
    if (OnDescriptor()) {
      last_tls_path.store(KernelDecrypts() ? TlsPath::kKernel : TlsPath::kUserspace);
    }
    return 0;
  }
  int code = Outcome(result, wait);
  if (code == 0) return 0;
  broken_ = true;
  // The verification's own words say more than the handshake's failure.
  long verification = openssl_->SSL_get_verify_result(ssl_);
  if (verification != X509_V_OK) return Fail(openssl_->X509_verify_cert_error_string(verification));
  if (code == kPeerClosed) return Fail("the server closed the connection during the handshake");
  if (code != kTlsError) return Fail(SocketErrorText(code).Text());
  return code;
}

bool TlsSession::AsksForKernelTls() const {
  return ssl_ != nullptr && (openssl_->SSL_get_options(ssl_) & SSL_OP_ENABLE_KTLS) != 0;
}

// What the macro BIO_get_ktls_recv asks.
bool TlsSession::KernelDecrypts() const {
  if (!handshake_done_ || broken_) return false;
  BIO* bio = openssl_->SSL_get_rbio(ssl_);
  return bio != nullptr && openssl_->BIO_ctrl(bio, BIO_CTRL_GET_KTLS_RECV, 0, nullptr) > 0 &&
         openssl_->SSL_has_pending(ssl_) != 1;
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
  if (broken_failure_ != 0) return broken_failure_;
  for (;;) {
    PrepareCall();
    int result = openssl_->SSL_read(ssl_, destination + received, maximum - received);
    if (result > 0) {
      received += result;
      if (received == maximum || openssl_->SSL_has_pending(ssl_) != 1) return 0;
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
  if (broken_failure_ != 0) return broken_failure_;
  PrepareCall();
  int result = openssl_->SSL_write(ssl_, data, length);
  if (result > 0) {
    written = result;
    return 0;
  }
  return Outcome(result, wait);
}

// errno too: under the socket BIO a failed send or receive leaves nothing
// else, and only what fails in the call may be left in it.
void TlsSession::PrepareCall() {
  openssl_->ERR_clear_error();
  carrier_bio_.ClearFailure();
  errno = 0;
}

int TlsSession::Outcome(int result, TlsWait& wait) {
  const int system_error = errno;
  int error = openssl_->SSL_get_error(ssl_, result);
  if (error == SSL_ERROR_WANT_READ) {
    wait = TlsWait::kReadable;
    return 0;
  }
  if (error == SSL_ERROR_WANT_WRITE) {
    wait = TlsWait::kWritable;
    return 0;
  }
  const int carrier_failure = CarrierFailure(error, system_error);
  // OpenSSL reports a cut stream as a close_notify: it is one only when the
  // transport has not ended. A whole close_notify record is taken without
  // another receive, so the transport's end cannot have come first.
  if (error == SSL_ERROR_ZERO_RETURN && carrier_failure == 0) {
    close_notify_received_ = !TransportEnded();
    return kPeerClosed;
  }
  broken_ = true;
  broken_failure_ = BrokenCode(carrier_failure);
  return broken_failure_;
}

// The code of the failure that broke the session; every later call gives
// it again, as OpenSSL then fails with an empty queue that would read as
// the peer's close.
int TlsSession::BrokenCode(int carrier_failure) {
  // A failed send or receive is that failure, whatever TLS makes of it
  // (after the peer's close_notify a failed send reads as one more); so is
  // a failure of the outer session that carries this one.
  if (carrier_failure == kTlsError) return Fail(carrier_->ErrorText().Text());
  if (carrier_failure != 0) return carrier_failure;
  unsigned long queued = openssl_->ERR_peek_error();
  if (queued == 0 || ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    return kPeerClosed;
  }
  return FailFromQueue("TLS failure");
}

// Under the socket BIO a failed send or receive leaves only errno behind.
int TlsSession::CarrierFailure(int error, int system_error) const {
  return socket_layer_ ? SocketBioFailure(error, system_error) : carrier_bio_.Failure();
}

// The failed send or receive behind an SSL call's error under the socket
// BIO, or 0. After the peer's close_notify, too, a failed send reads as one
// more (SSL_ERROR_ZERO_RETURN).
int TlsSession::SocketBioFailure(int error, int system_error) const {
  if (error != SSL_ERROR_SYSCALL && error != SSL_ERROR_ZERO_RETURN) return 0;
  if (system_error == 0 || WouldBlock(system_error) || openssl_->ERR_peek_error() != 0) return 0;
  return SocketErrorFromErrno(system_error);
}

// What the macro BIO_eof asks, of either BIO.
bool TlsSession::TransportEnded() const {
  return openssl_->BIO_ctrl(openssl_->SSL_get_rbio(ssl_), BIO_CTRL_EOF, 0, nullptr) > 0;
}

int TlsSession::Fail(const char* reason) {
  error_text_ = reason;
  if (openssl_ != nullptr) openssl_->ERR_clear_error();
  return kTlsError;
}

// The reason of the oldest error in OpenSSL's queue, such as "wrong version
// number" or "tlsv1 alert protocol version".
int TlsSession::FailFromQueue(const char* fallback) {
  const char* reason = openssl_->ERR_reason_error_string(openssl_->ERR_peek_error());
  return Fail(reason != nullptr ? reason : fallback);
}
