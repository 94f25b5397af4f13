/*
 * Serves TLS on a loopback port from one background thread, which hands each connection that
 * completes its handshake to the caller's script, one after the other. The constructor starts the
 * thread last, once context, stop pipe and listener exist; if one of them fails there is no
 * thread. The destructor wakes the thread through the pipe and joins it before closing what it
 * uses. Failed handshakes go into a list under mutex_, because a test may read it while the thread
 * runs.
 */
#include "testing/tls_script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kRelayBlock = 16384;
// A relay whose two sides both stay silent this long ends.
constexpr int kRelayIdleMilliseconds = 10000;

int ListenOnLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in address is still 0, so bind() lets the system choose one; getsockname() then reads
  // it back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error instead of a SIGPIPE that would end the test program.
    ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

SSL_CTX* NewServerContext(const std::string& certificate_file, const std::string& key_file,
                          bool demand_client_certificate) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return nullptr;
  // The certificate goes first, so that loading the key also checks that the two belong together.
  if (SSL_CTX_use_certificate_chain_file(context, certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  // In TLS 1.3 the client finishes its handshake before the server has judged its certificate, so
  // the refusal reaches it as an alert on a later read.
  if (demand_client_certificate) {
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return context;
}

// What a client sent after the alert, read until it leaves: a close with
// unread bytes would be a reset that could overtake the alert.
void DrainUntilClosed(int descriptor) {
  // Ends only the sending side: the client sees the alert and then the end of the stream, while
  // its own bytes are still read and dropped.
  shutdown(descriptor, SHUT_WR);
  char block[kRelayBlock];
  pollfd watched = {descriptor, POLLIN, 0};
  while (poll(&watched, 1, kRelayIdleMilliseconds) > 0 &&
         recv(descriptor, block, sizeof block, 0) > 0) {
  }
}

}  // namespace

// Reads byte by byte so that nothing behind the blank line is consumed; a body stays for the next
// SSL_read(), such as the one in Relay(). If the connection ends early, the partial head is
// dropped.
std::string TlsScriptConnection::ReadHead() {
  std::string head;
  char byte = 0;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (SSL_read(ssl_, &byte, 1) != 1) return "";
    head += byte;
  }
  return head;
}

bool TlsScriptConnection::Write(const std::string& bytes) {
  if (bytes.empty()) return true;
  return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

// Goes around the TLS layer: the client receives these bytes as they are, where it expects a TLS
// record.
void TlsScriptConnection::WriteRaw(const std::string& bytes) {
  SendAll(descriptor_, bytes.data(), bytes.size());
}

std::string TlsScriptConnection::ServerName() const {
  const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name);
  return name != nullptr ? name : "";
}

// Sends the close alert without waiting for the client's own.
void TlsScriptConnection::CloseNotify() { SSL_shutdown(ssl_); }

void TlsScriptConnection::Reset() {
  // Lingering for zero seconds makes the later close() send a reset and discard unsent data. That
  // close happens in Serve(), after the script has returned.
  linger abort_at_close = {1, 0};
  setsockopt(descriptor_, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
}

void TlsScriptConnection::Relay(int port) {
  int backend = ConnectToLoopback(port);
  if (backend < 0) return;
  char block[kRelayBlock];
  for (;;) {
    // poll() sees only the socket, not bytes OpenSSL has already decrypted. If head and body came
    // in one record, ReadHead() leaves the body pending, and polling first would wait for data
    // that is already here.
    if (SSL_pending(ssl_) == 0) {
      pollfd watched[2] = {{descriptor_, POLLIN, 0}, {backend, POLLIN, 0}};
      if (poll(watched, 2, kRelayIdleMilliseconds) <= 0) break;
      if (watched[1].revents != 0) {
        ssize_t count = recv(backend, block, sizeof block, 0);
        if (count <= 0 || SSL_write(ssl_, block, static_cast<int>(count)) != count) break;
        continue;
      }
    }
    int count = SSL_read(ssl_, block, sizeof block);
    if (count <= 0 || !SendAll(backend, block, static_cast<size_t>(count))) break;
  }
  close(backend);
  CloseNotify();
}

TlsScriptServer::TlsScriptServer(const std::string& certificate_file, const std::string& key_file,
                                 Script script, bool demand_client_certificate) {
  context_ = NewServerContext(certificate_file, key_file, demand_client_certificate);
  if (context_ == nullptr || pipe(stop_pipe_) != 0) return;
  listener_ = ListenOnLoopback(port_);
  if (listener_ < 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([this, script] { Serve(script); });
}

TlsScriptServer::~TlsScriptServer() {
  // The byte wakes the poll() in Serve(). A script in progress is not interrupted, so join() waits
  // until it returns.
  if (stop_pipe_[1] >= 0) {
    char stop = 's';
    ssize_t written = write(stop_pipe_[1], &stop, 1);
    static_cast<void>(written);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, stop_pipe_[0], stop_pipe_[1]}) {
    if (fd >= 0) close(fd);
  }
  SSL_CTX_free(context_);
}

std::vector<std::string> TlsScriptServer::HandshakeErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshake_errors_;
}

void TlsScriptServer::Serve(Script script) {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // A stop request wins over a waiting connection. The server also ends by itself when no client
    // comes for kAcceptSeconds.
    if (poll(watched, 2, kAcceptSeconds * 1000) <= 0 || watched[1].revents != 0) return;
    int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    ServeConnection(connection, script);
    close(connection);
  }
}

void TlsScriptServer::ServeConnection(int descriptor, const Script& script) {
  SSL* ssl = SSL_new(context_);
  // SSL_set_fd() does not hand over ownership: SSL_free() leaves the descriptor open, and Serve()
  // closes it.
  SSL_set_fd(ssl, descriptor);
  // OpenSSL queues errors per thread; an old entry would otherwise be taken for the reason of this
  // handshake.
  ERR_clear_error();
  if (SSL_accept(ssl) == 1) {
    TlsScriptConnection connection(ssl, descriptor);
    script(connection);
  } else {
    // The queue can be empty, for instance when the client just hung up; the reason is then null
    // and the general text is stored.
    const char* reason = ERR_reason_error_string(ERR_peek_error());
    {
      // The lock ends before the drain, which may wait long for the client and would hold up
      // HandshakeErrors().
      std::lock_guard<std::mutex> lock(mutex_);
      handshake_errors_.push_back(reason != nullptr ? reason : "handshake failed");
    }
    DrainUntilClosed(descriptor);
  }
  ERR_clear_error();
  SSL_free(ssl);
}
