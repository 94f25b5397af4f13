// URL: one URL and the TCP connection to its host, the class that the URL
// once was. It is a thin adapter: its parts, its rebuilt and masked text are
// those of the ParsedUrl value it extends (url/url.h), which knows no socket; the
// connection is the socket it owns. A run makes one URL for each connection
// it opens; a URL that is only read is a ParsedUrl.
//
// ConnectionOpener: how every connection of a run is opened, its first one
// and each further one of a download in segments alike: the time limits of
// --timeout, the connect, and for the scheme "https", in any letter case,
// the TLS handshake; with echo, the console's "Opening connection..." and
// its end. A plain value, cheap to copy.
#ifndef TUGLINE_HTTP_URL_CONNECTION_H
#define TUGLINE_HTTP_URL_CONNECTION_H

#include "console/console.h"
#include "net/handle_listener.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"
#include "url/url.h"

// How a connection is opened, the run's first and every further one alike.
struct OpenOptions {
  // With --timeout: the limit of every wait, of the connect and of a head or
  // handshake as a whole; 0 keeps the socket's own.
  int32_t TimeoutSeconds = 0;
  // Where "Opening connection..." with "open" or a line end, and a failed
  // connect's report, are written; nullptr for none: the further
  // connections of a download in segments, on threads of their own, say
  // nothing.
  Console* Echo = nullptr;
};

class URL : public ParsedUrl {
 public:
  // Starts the socket layer and creates a socket (failures only land in the
  // socket's LastError); nothing is connected yet.
  explicit URL(const ParsedUrl& url);
  // The same for the parts of text.
  explicit URL(const Estring& text);
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  // Connects to HostName:PortNumber, when far_port, the port the connection
  // leads to in the end (the target's, through a proxy), can be reached
  // (IsConnectablePort); else it fails as a connect to that port does, with
  // kPortOutOfRange, and nothing is connected to. The code, 0 once
  // connected; a failure's code stays for FailureCode.
  int Connect(int32_t far_port);
  // For https, completes the TLS handshake on the connected socket; a
  // failed one closes the socket and returns kTlsError (its reason is in
  // TlsErrorText()), or 10060 / 10004 when a wait ran out or a signal cut
  // it. 0 for http.
  int StartTls();

  // Why the connection failed: the connect's own code when Connect failed
  // (a report sent on the dead socket replaced LastError), else the
  // socket's LastError.
  int FailureCode() const { return connect_failure_ != 0 ? connect_failure_ : socket_.LastError; }

  NetTcpSocket& Socket() { return socket_; }
  const NetTcpSocket& Socket() const { return socket_; }

 private:
  NetTcpSocket socket_;
  int connect_failure_ = 0;
};

// Whether connection was made to server's scheme, host and port.
bool LeadsTo(const URL& connection, const ParsedUrl& server);

// Whether connection, kept open after an earlier answer, can carry a
// request to server now: it leads straight to server's scheme, host and
// port, and nothing waits on it, not even the close of a server that gave
// it up meanwhile.
bool CanCarryTo(const URL& connection, const ParsedUrl& server);

// Tells the server that no request follows on connection (its sending side
// is shut), so that the server closes it once the answer is out.
void EndRequests(URL& connection);

// Follows a connection that another thread may shut down while it opens:
// told each descriptor of its socket, and asked, once the socket is
// connected, whether it was shut meanwhile, since a shutdown while the
// socket connects reaches no descriptor that it keeps.
class OpenWatch : public HandleListener {
 public:
  virtual bool WasShut() = 0;

 protected:
  OpenWatch() = default;
  ~OpenWatch() = default;
  OpenWatch(const OpenWatch&) = default;
  OpenWatch& operator=(const OpenWatch&) = default;
};

class ConnectionOpener {
 public:
  // What Open returns for a connection that its watch shut before TLS.
  static constexpr int kShut = -102;

  explicit ConnectionOpener(const OpenOptions& options = OpenOptions()) : options_(options) {}

  // The same time limits, without a word on the console.
  ConnectionOpener Quiet() const { return ConnectionOpener({options_.TimeoutSeconds, nullptr}); }

  // Opens server for a request to target: server itself, or the proxy that
  // is to carry the request or a tunnel to it. A target port that no
  // connection can reach is no place the proxy could reach either: the
  // open fails as a connect to that port does (URL::Connect). With echo a
  // failed connect is reported through the socket's PrintError; a failed
  // handshake is not. A socket that could not be made fails at once with
  // its code. Returns the code of the step that failed (the connect's, not
  // its report's), 0 when all went well.
  int Open(URL& server, const ParsedUrl& target) const;
  // The same for a connection that another thread may shut: watch hears
  // each descriptor of server's socket from now on, and one shut while it
  // connected goes no further, with kShut, before any TLS byte is sent.
  int Open(URL& server, const ParsedUrl& target, OpenWatch& watch) const;

 private:
  // watch: nullptr when no other thread shuts the connection.
  int OpenWatched(URL& server, const ParsedUrl& target, OpenWatch* watch) const;

  OpenOptions options_;
};

#endif  // TUGLINE_HTTP_URL_CONNECTION_H
