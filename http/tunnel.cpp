#include "http/tunnel.h"

#include "console/error_lines.h"
#include "http/response_head.h"
#include "http/response_reader.h"
#include "http/tls_report.h"
#include "net/socket_codes.h"
#include "net/socket_error.h"
#include "text/base64.h"

namespace {

Estring Authority(const ParsedUrl& url) {
  return url.HostName + ":" + Estring::FromNumber(url.PortNumber);
}

// An answer without a status line is no answer: the stream ended or failed
// first, or the proxy sent lines that are not HTTP.
void ReportMissingAnswer(Console& console, const NetTcpSocket& proxy, const ResponseHead& answer) {
  if (answer.HeadersCut && IsPeerClose(proxy.LastError)) {
    WriteErrorLine(console, ErrorLine::kProxyClosed);
  } else if (answer.HeadersCut) {
    WriteErrorLine(console, ErrorLine::kProxyFailed, SocketErrorText(proxy.LastError));
  } else {
    WriteErrorLine(console, ErrorLine::kProxyNoStatus);
  }
}

// A status line whose header block the stream cut opens no tunnel: what
// follows it may be the rest of the head, not the target's TLS.
void ReportCutAnswer(Console& console, const NetTcpSocket& proxy) {
  if (IsPeerClose(proxy.LastError)) {
    WriteErrorLine(console, ErrorLine::kProxyClosedInAnswer);
  } else {
    WriteErrorLine(console, ErrorLine::kProxyCutAnswer, SocketErrorText(proxy.LastError));
  }
}

TunnelResult Closed(Outcome failure) { return {false, failure}; }

// The answer's verdict on the tunnel: open (kComplete) or the failure it
// was reported as.
Outcome JudgeAnswer(Console& console, const NetTcpSocket& proxy, const ResponseHead& answer) {
  if (answer.HeadersCut) {
    const Outcome failed = ReportTlsStreamFailure(console, proxy);
    if (failed != Outcome::kComplete) return failed;
  }
  if (answer.StatusCode == "") {
    ReportMissingAnswer(console, proxy, answer);
    return Outcome::kNoProxyAnswer;
  }
  if (answer.HeaderTooLong) return Outcome::kResponseHeaderTooLong;
  if (answer.HeadersCut) {
    ReportCutAnswer(console, proxy);
    return Outcome::kNoProxyAnswer;
  }
  if (answer.StatusCode[0] != '2') {
    WriteHttpErrorLine(console, answer.StatusCode, answer.ReasonText);
    return Outcome::kHttpError;
  }
  return Outcome::kComplete;
}

}  // namespace

bool NeedsTunnel(const Route& route) { return route.ThroughProxy() && route.Target().IsHttps(); }

Request ComposeConnect(const ParsedUrl& proxy_url, const ParsedUrl& target_url) {
  Request request;
  request.AddLine("CONNECT " + Authority(target_url) + " HTTP/1.1");
  request.AddLine("Host: " + Authority(target_url));
  if (proxy_url.UserInfo != "") {
    Estring name = "Proxy-Authorization: Basic ";
    request.AddLine(name + Base64Encode(proxy_url.UserInfo.Text()), name + kPasswordMask);
  }
  request.AddLine("");
  return request;
}

TunnelResult OpenTunnel(Console& console, URL& proxy, const ParsedUrl& target_url, StopToken stop) {
  NetTcpSocket& proxy_socket = proxy.Socket();
  const Request connect = ComposeConnect(proxy, target_url);
  if (SendRequest(console, proxy_socket, connect) != 0) return Closed(Outcome::kComplete);
  ResponseHead answer;
  ReadResponseHeaders(proxy_socket, answer, &console);
  if (stop.Requested()) return Closed(Outcome::kComplete);
  const Outcome judged = JudgeAnswer(console, proxy_socket, answer);
  if (judged != Outcome::kComplete) return Closed(judged);
  // An IPv6 literal is checked without its brackets, as on a direct connection.
  int code = proxy_socket.StartTls(AddressText(target_url.HostName));
  if (code == 0) return {true, Outcome::kComplete};
  return Closed(ReportTlsFailure(console, proxy_socket, code, stop.Requested()));
}
