#include "http/url_connection.h"

#include <poll.h>
#include <sys/socket.h>

namespace {

// Without --timeout the connect takes as long as the system takes.
void ApplyTimeout(NetTcpSocket& socket, int32_t seconds) {
  if (seconds == 0) return;
  socket.Timeout = seconds;
  socket.ConnectTimeout = seconds;
  socket.WholeLimit = seconds;
}

}  // namespace

URL::URL(const ParsedUrl& url) : ParsedUrl(url), socket_(NetTcpSocket::kCreateSocket) {}

URL::URL(const Estring& text) : URL(ParsedUrl(text)) {}

int URL::Connect(int32_t far_port) {
  if (IsConnectablePort(far_port)) {
    socket_.Connect(AddressText(HostName), PortNumber);
  } else {
    // Left as the socket's own refusal of such a port leaves it.
    socket_.Close();
    socket_.LastError = kPortOutOfRange;
  }
  // A report of the failure goes out on the failed socket and leaves a code
  // of its own.
  if (socket_.LastError != 0) connect_failure_ = socket_.LastError;
  return socket_.LastError;
}

int URL::StartTls() {
  if (!IsHttps()) return 0;
  return socket_.StartTls(AddressText(HostName));
}

bool LeadsTo(const URL& connection, const ParsedUrl& server) {
  return connection.Scheme == server.Scheme && connection.HostName == server.HostName &&
         connection.PortNumber == server.PortNumber;
}

bool CanCarryTo(const URL& connection, const ParsedUrl& server) {
  const NetTcpSocket& socket = connection.Socket();
  if (socket.Handle < 0 || socket.BufferedBytes() > 0) return false;
  if (!LeadsTo(connection, server)) return false;
  pollfd ready = {socket.Handle, POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

void EndRequests(URL& connection) {
  const int handle = connection.Socket().Handle;
  if (handle >= 0) shutdown(handle, SHUT_WR);
}

int ConnectionOpener::Open(URL& server, const ParsedUrl& target) const {
  return OpenWatched(server, target, nullptr);
}

int ConnectionOpener::Open(URL& server, const ParsedUrl& target, OpenWatch& watch) const {
  server.Socket().SetHandleListener(&watch);
  return OpenWatched(server, target, &watch);
}

int ConnectionOpener::OpenWatched(URL& server, const ParsedUrl& target, OpenWatch* watch) const {
  NetTcpSocket& socket = server.Socket();
  Console* const echo = options_.Echo;
  ApplyTimeout(socket, options_.TimeoutSeconds);
  if (socket.LastError != 0) return socket.LastError;
  if (echo) {
    echo->WriteText("Opening connection...");
    // Visible while the connect blocks.
    echo->ShowBeforeWait();
  }
  const int code = server.Connect(target.PortNumber);
  if (code != 0) {
    if (echo) {
      echo->WriteText("\n");
      socket.PrintError("connecting socket");
    }
    return code;
  }
  if (watch != nullptr && watch->WasShut()) {
    if (echo) echo->WriteText("\n");
    return kShut;
  }
  // The failed handshake closed the socket: a report sent on it would fail
  // and put its own code in place of the handshake's.
  if (server.StartTls() != 0) {
    if (echo) echo->WriteText("\n");
    return socket.LastError;
  }
  if (echo) echo->WriteText("open\n");
  return socket.LastError;
}
