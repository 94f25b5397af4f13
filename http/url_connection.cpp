#include "http/url_connection.h"

URL::URL(const ParsedUrl& url) : ParsedUrl(url), socket_(NetTcpSocket::kCreateSocket) {}

URL::URL(const Estring& text) : URL(ParsedUrl(text)) {}

int URL::Open(Console& console) { return OpenTowards(PortNumber, &console); }

int URL::OpenFor(const ParsedUrl& target, const OpenOptions& options) {
  ApplyTimeout(options.TimeoutSeconds);
  return OpenTowards(target.PortNumber, options.Echo);
}

// Without --timeout the connect takes as long as the system takes.
void URL::ApplyTimeout(int32_t seconds) {
  if (seconds == 0) return;
  socket_.Timeout = seconds;
  socket_.ConnectTimeout = seconds;
  socket_.WholeLimit = seconds;
}

int URL::OpenTowards(int32_t far_port, Console* echo) {
  if (echo != nullptr) {
    echo->WriteText("Opening connection...");
    // Visible while the connect blocks.
    echo->ShowBeforeWait();
  }
  if (IsConnectablePort(far_port)) {
    socket_.Connect(AddressText(HostName), PortNumber);
  } else {
    // Left as the socket's own refusal of such a port leaves it.
    socket_.Close();
    socket_.LastError = kPortOutOfRange;
  }
  if (socket_.LastError != 0) {
    // The report goes out on the failed socket and leaves a code of its own.
    const int code = socket_.LastError;
    connect_failure_ = code;
    if (echo != nullptr) {
      echo->WriteText("\n");
      socket_.PrintError("connecting socket");
    }
    return code;
  }
  // The failed handshake closed the socket: a report sent on it would fail
  // and put its own code in place of the handshake's.
  if (IsHttps() && socket_.StartTls(AddressText(HostName)) != 0) {
    if (echo != nullptr) echo->WriteText("\n");
    return socket_.LastError;
  }
  if (echo != nullptr) echo->WriteText("open\n");
  return socket_.LastError;
}
