// TlsScriptServer: a TLS server on 127.0.0.1 in the test process, on
// OpenSSL, that runs a script on each connection it accepts, for tests of
// how a client meets servers that end, break or refuse TLS in chosen ways.
//
// The constructor listens on a port the system chooses (Port(), 0 when that
// failed) and starts a thread that accepts connections one at a time, for up
// to kAcceptSeconds each, completes the handshake with the given certificate
// and key (PEM files) and hands the connection to the script; a failed
// handshake is recorded in HandshakeErrors() and the script does not run. With
// demand_client_certificate the server asks for a client certificate and
// fails the handshake without one: under TLS 1.3 the client learns it only
// from the alert that follows its Finished. The destructor stops accepting
// and joins the thread; a script must end by itself. Only in builds with TLS.
// The object cannot be copied.
#ifndef TUGLINE_TESTING_TLS_SCRIPT_SERVER_H
#define TUGLINE_TESTING_TLS_SCRIPT_SERVER_H

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

// One accepted connection in blocking mode, as a script sees it.
class TlsScriptConnection {
 public:
  TlsScriptConnection(ssl_st* ssl, int descriptor) : ssl_(ssl), descriptor_(descriptor) {}

  // The request head up to and with its empty line ("" when the client left).
  std::string ReadHead();
  // Application data; false when it could not all be written.
  bool Write(const std::string& bytes);
  // Bytes on the socket outside TLS, such as a record that is no record.
  void WriteRaw(const std::string& bytes);
  // The server name the client sent (SNI), "" for none.
  std::string ServerName() const;
  // Ends with a close_notify, then the TCP close.
  void CloseNotify();
  // A TCP reset (SO_LINGER 0), without a close_notify.
  void Reset();
  // Relays the application data both ways with a plain TCP server on
  // 127.0.0.1:port until either side ends: TLS in front of that server.
  void Relay(int port);

 private:
  ssl_st* ssl_;
  int descriptor_;
};

class TlsScriptServer {
 public:
  static constexpr int kAcceptSeconds = 10;
  using Script = std::function<void(TlsScriptConnection& connection)>;

  TlsScriptServer(const std::string& certificate_file, const std::string& key_file, Script script,
                  bool demand_client_certificate = false);
  ~TlsScriptServer();
  TlsScriptServer(const TlsScriptServer&) = delete;
  TlsScriptServer& operator=(const TlsScriptServer&) = delete;

  int Port() const { return port_; }
  std::vector<std::string> HandshakeErrors() const;

 private:
  void Serve(Script script);
  void ServeConnection(int descriptor, const Script& script);

  ssl_ctx_st* context_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> handshake_errors_;
  std::thread thread_;
};

#endif  // TUGLINE_TESTING_TLS_SCRIPT_SERVER_H
