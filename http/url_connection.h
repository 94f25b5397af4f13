// URL: one URL and the TCP connection to its host, the class that the URL
// once was. It is a thin adapter: its parts, its rebuilt and masked text are
// those of the ParsedUrl value it extends (url/url.h), which knows no socket; the
// connection is the socket it owns. A run makes one URL for each connection
// it opens; a URL that is only read is a ParsedUrl.
//
// The scheme "https", in any letter case, means TLS over the connection:
// Open starts it.
#ifndef TUGLINE_HTTP_URL_CONNECTION_H
#define TUGLINE_HTTP_URL_CONNECTION_H

#include "console/console.h"
#include "net/net_tcp_socket.h"
#include "text/estring.h"
#include "url/url.h"

// How a connection is opened, the run's first and every further one alike.
struct OpenOptions {
  // With --timeout: the limit of every wait, of the connect and of a head or
  // handshake as a whole; 0 keeps the socket's own.
  int32_t TimeoutSeconds = 0;
  // Where "Opening connection..." with "open" or a line end goes, and
  // whether a failed connect is reported; not owned. Null for the further
  // connections of a download in segments, which, on threads of their own,
  // say nothing.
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

  // Connects to HostName:PortNumber, for https also completes the TLS
  // handshake, with the text "Opening connection..." on the console then
  // "open" once all that succeeded, or a line end. A failed connection is reported
  // through the socket's PrintError; a failed handshake is not (its reason
  // is in TlsErrorText()) and returns kTlsError, or 10060 / 10004 when a
  // wait ran out or a signal cut it. Returns the code of the step that
  // failed (the connect's, not its report's), 0 when all went well.
  int Open(Console& console);
  // Open for a request to target, with options' time limits and echo: this
  // URL itself, or the proxy that is to carry the request or a tunnel to
  // it. A target port that no connection can reach (IsConnectablePort) is
  // no place the proxy could reach either: the open fails as a connect to
  // that port does, with kPortOutOfRange, and nothing is connected to, the
  // proxy included.
  int OpenFor(const ParsedUrl& target, const OpenOptions& options = OpenOptions());

  // Why the connection failed: the connect's own code when Open failed
  // there (the report sent on the dead socket replaced LastError), else the
  // socket's LastError.
  int FailureCode() const { return connect_failure_ != 0 ? connect_failure_ : socket_.LastError; }

  NetTcpSocket& Socket() { return socket_; }
  const NetTcpSocket& Socket() const { return socket_; }

 private:
  // Open, connecting only when far_port, the port the connection leads to
  // in the end, can be reached.
  // echo: null for no text and no report.
  int OpenTowards(int32_t far_port, Console* echo);
  void ApplyTimeout(int32_t seconds);

  NetTcpSocket socket_;
  int connect_failure_ = 0;
};

#endif  // TUGLINE_HTTP_URL_CONNECTION_H
