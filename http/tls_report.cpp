#include "http/tls_report.h"

#include "console/error_lines.h"
#include "net/socket_codes.h"
#include "net/socket_error.h"
#include "net/tls_session.h"

Outcome ReportTlsFailure(Console& console, const NetTcpSocket& socket, int code, bool stopped) {
  // A stop that lands in the handshake can look like the server's close.
  if (code != kTlsError || stopped) return Outcome::kComplete;
  WriteErrorLine(console, ErrorLine::kTls, socket.TlsErrorText());
  return Outcome::kTlsFailed;
}

Outcome ReportCutTlsHead(Console& console, const NetTcpSocket& socket, const ResponseHead& head) {
  const Outcome failed = ReportTlsStreamFailure(console, socket);
  if (failed != Outcome::kComplete) return failed;
  if (head.StatusCode.Length() > 0 || !socket.TlsStreamCut()) return Outcome::kComplete;
  WriteErrorLine(console, ErrorLine::kTls,
                 "the connection was cut before the answer, without close_notify");
  return Outcome::kHeadersCut;
}

Estring TlsStreamFailureReason(const NetTcpSocket& socket) {
  int code = socket.LastError;
  if (!socket.TlsStarted() || EndedCleanly(code) || IsWaitCut(code)) return "";
  return code == kTlsError ? socket.TlsErrorText() : SocketErrorText(code);
}

Outcome ReportTlsStreamFailure(Console& console, const NetTcpSocket& socket) {
  const Estring reason = TlsStreamFailureReason(socket);
  if (reason.Length() == 0) return Outcome::kComplete;
  WriteErrorLine(console, ErrorLine::kTls, reason);
  return Outcome::kTlsFailed;
}
