// RangeConnection: a keep-alive connection of its own that asks for one
// byte range of a resource after another ("Range: bytes=FIRST-LAST" with
// If-Range), each answer proven to be of one version, for a download in
// segments.
//
// Its connections open as the run's first one does (ConnectionOpener), with
// the run's time limits, but without a word on the console: they open on
// threads of their own. Another thread may shut it down at any moment (Shut), also
// while it connects or waits for its answer: as the OpenWatch of its
// socket it hears of each descriptor before that is used and before it is
// closed, so a shutdown never reaches a number that the system handed out
// again. With -L, once the target of a redirect refuses it, it can walk
// from the URL typed through the redirects again (Walk). The object owns
// its connection and cannot be copied.
#ifndef TUGLINE_HTTP_RANGE_CONNECTION_H
#define TUGLINE_HTTP_RANGE_CONNECTION_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "file/file_origin.h"
#include "http/request.h"
#include "http/response_head.h"
#include "http/url_connection.h"
#include "http/walk_routes.h"
#include "net/handle_listener.h"
#include "net/net_tcp_socket.h"

// What asking for a range came to: 0 once an answer proves the bytes of
// version; RangeConnection::kNotProven for one that does not, and kBusy for
// a 503 or a 429, the server's word that it takes no more now; else the
// socket's code, when no answer came, or ConnectionOpener::kShut. Opened
// tells whether a new connection was made for it; Status is the answer's
// status ("" when none came), so that a refusal of a signed link that
// expired (RefusesExpiredLink) can be told from another version.
struct RangeAnswer {
  int Code = 0;
  bool Opened = false;
  Estring Status;
};

// What a walk from the URL typed came to: the answer of its last hop and,
// when that proves the range, the route it took and whether a redirect led
// there.
struct RangeWalk {
  RangeAnswer Answer;
  std::optional<Route> Reached;
  bool Redirected = false;
};

class RangeConnection : public OpenWatch {
 public:
  static constexpr int kNotProven = -100;
  static constexpr int kBusy = -101;

  // opener: the run's; a stalled segment then ends as a stalled body does,
  // instead of after the default wait.
  explicit RangeConnection(const ConnectionOpener& opener) : opener_(opener.Quiet()) {}
  RangeConnection(const RangeConnection&) = delete;
  RangeConnection& operator=(const RangeConnection&) = delete;

  // Asks for the bytes first..last of version. A connection that served a
  // range whole is asked again; one that the server closed meanwhile gives
  // way to a new one.
  RangeAnswer Fetch(const Route& route, const FileOrigin& version, int64_t first, int64_t last);
  // The same, from the URL typed through its redirects (-L), each hop on a
  // connection of its own and under the rules of the run's own walk (the
  // routes' credentials, kMaxRedirects, no https to http), for a further
  // connection whose target of a redirect refused it: a signed link that
  // expired gets a fresh one. A redirect's answer is not read; one not
  // followed (too many, to http) is kNotProven.
  RangeWalk Walk(const WalkRoutes& routes, const FileOrigin& version, int64_t first, int64_t last);

  NetTcpSocket& Socket() { return server_->Socket(); }
  // The last byte that the answer on the connection carries.
  int64_t AskedLast() const { return asked_last_; }
  // After an answer whose body is not read to its end, and while there is
  // nothing to ask for: a server may serve only so many connections.
  void Close() { server_.reset(); }

  void HandleChanged(int handle) override;
  // Any wait of the connection ends at once, and it asks for nothing more.
  void Shut();
  bool WasShut() override;

 private:
  // A new connection to route's server; the code of the step that failed.
  int Open(const Route& route);
  // What Fetch says of an answer on the open connection, and its head.
  struct Asked {
    RangeAnswer Answer;
    ResponseHead Head;
  };
  Asked Ask(const Route& route, const FileOrigin& version, int64_t first, int64_t last);

  const ConnectionOpener opener_;
  // Declared before the socket, whose last descriptor change it hears.
  std::mutex handle_mutex_;
  int handle_ = NetTcpSocket::kNoSocket;
  bool shut_ = false;
  std::unique_ptr<URL> server_;
  int64_t asked_last_ = -1;
};

#endif  // TUGLINE_HTTP_RANGE_CONNECTION_H
