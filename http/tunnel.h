// The tunnel through an HTTP proxy to an https target.
//
// Through a proxy an https target is reached with "CONNECT host:port
// HTTP/1.1": the request and the proxy's answer are echoed like any request
// and answer (credentials masked); a 2xx answer opens the tunnel, in which
// TLS with the target starts, and the request then goes in its direct form.
// A proxy that refuses is reported as "HTTP Error: " and its status; one
// that closes the connection, sends no status line or cuts its answer's
// header block, by a line that says so; such a proxy is worth another try.
// Through an https proxy the target's TLS session runs inside the proxy's.
#ifndef TUGLINE_HTTP_TUNNEL_H
#define TUGLINE_HTTP_TUNNEL_H

#include "body/stop_token.h"
#include "console/console.h"
#include "http/request.h"
#include "http/run_outcome.h"
#include "http/url_connection.h"
#include "net/net_tcp_socket.h"
#include "url/url.h"

// Whether the request to the target goes through a CONNECT tunnel: an https
// target reached through a proxy.
bool NeedsTunnel(const Route& route);

// "CONNECT host:port HTTP/1.1", its Host line and, when the proxy URL holds
// user information, Proxy-Authorization.
Request ComposeConnect(const ParsedUrl& proxy_url, const ParsedUrl& target_url);

// How an attempt at the tunnel came out: open, or not, with the failure to
// record; kComplete when the socket's own code tells it (a failed send), or
// a stop that came before the answer was reported.
struct TunnelResult {
  bool Open = false;
  Outcome Failure = Outcome::kComplete;
};

// Sends the CONNECT request on the open connection to the proxy, reads and
// echoes the answer on the console and starts TLS with the target.
TunnelResult OpenTunnel(Console& console, URL& proxy, const ParsedUrl& target_url, StopToken stop);

#endif  // TUGLINE_HTTP_TUNNEL_H
