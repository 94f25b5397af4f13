#include "http/tls_report.h"

#include "console/error_lines.h"
#include "net/socket_codes.h"
#include "net/socket_error.h"
#include "net/tls_session.h"

void ReportTlsFailure(const NetTcpSocket& socket, int code, bool stopped, RunOutcome& outcome) {
  // A stop that lands in the handshake can look like the server's close.
  if (code != kTlsError || stopped) return;
  WriteErrorLine(ErrorLine::kTls, socket.TlsErrorText());
  outcome.Fail(Outcome::kTlsFailed);
}

bool ReportCutTlsHead(const NetTcpSocket& socket, const ResponseHead& head, RunOutcome& outcome) {
  if (ReportTlsStreamFailure(socket, outcome)) return true;
  if (head.StatusCode.Length() > 0 || !socket.TlsStreamCut()) return false;
  WriteErrorLine(ErrorLine::kTls, "the connection was cut before the answer, without close_notify");
  outcome.Fail(Outcome::kHeadersCut);
  return true;
}

bool ReportTlsStreamFailure(const NetTcpSocket& socket, RunOutcome& outcome) {
  int code = socket.LastError;
  if (!socket.TlsStarted() || EndedCleanly(code) || IsWaitCut(code)) return false;
  Estring reason = code == kTlsError ? socket.TlsErrorText() : SocketErrorText(code);
  WriteErrorLine(ErrorLine::kTls, reason);
  outcome.Fail(Outcome::kTlsFailed);
  return true;
}
