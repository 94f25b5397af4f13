/*
 * Reaches an https target through a proxy by way of a CONNECT tunnel. OpenTunnel sends the request
 * that ComposeConnect builds, reads the answer's headers and, on a 2xx status, starts TLS over the
 * same proxy connection under the target's host name.
 */
#include "driver/tunnel.h"

#include "driver/console.h"
#include "driver/response.h"
#include "driver/stop_signal.h"
#include "net/tls_session.h"
#include "text/base64.h"

namespace {

Estring Authority(const URL& url) {
  return url.HostName + ":" + Estring::FromNumber(url.PortNumber);
}

}  // namespace

bool NeedsTunnel(const CommandLine& values, const URL& target_url) {
  return values.ProxyText != "" && target_url.IsHttps();
}

void ComposeConnect(const URL& proxy_url, const URL& target_url, Request& request) {
  Estring head =
      "CONNECT " + Authority(target_url) + " HTTP/1.1\nHost: " + Authority(target_url) + "\n";
  request.Text = head;
  request.EchoText = head;
  // The two texts differ only in this header: Text carries the encoded user information, EchoText
  // the mask, so EchoText never holds the credentials.
  if (proxy_url.UserInfo != "") {
    request.Text += "Proxy-Authorization: Basic " + Base64Encode(proxy_url.UserInfo.Text()) + "\n";
    request.EchoText += Estring("Proxy-Authorization: Basic ") + kPasswordMask + "\n";
  }
  request.Text += "\n";
  request.EchoText += "\n";
}

bool OpenTunnel(URL& proxy_url, const URL& target_url, RunOutcome& outcome) {
  Request connect;
  ComposeConnect(proxy_url, target_url, connect);
  if (SendRequest(proxy_url, connect) != 0) return false;
  ResponseValues answer;
  ReadResponseHeaders(proxy_url, answer);
  // Tested before the answer is judged, so a stopped run returns false without recording a failure
  // from headers that may be incomplete.
  if (StopRequested()) return false;
  if (answer.HeaderTooLong) {
    outcome.Fail(Outcome::kResponseHeaderTooLong);
    return false;
  }
  // Only the first digit counts: 200 and 204 both pass, while 407 is printed and fails.
  if (answer.StatusCode[0] != '2') {
    WriteLine("HTTP Error: " + ServerText(answer.StatusCode + " " + answer.ReasonText));
    outcome.Fail(Outcome::kHttpError);
    return false;
  }
  int code = proxy_url.StartTls(target_url.HostName);
  if (code == 0) return true;
  ReportTlsFailure(proxy_url, code, StopRequested(), outcome);
  return false;
}

void ReportTlsFailure(const NetTcpSocket& socket, int code, bool stopped, RunOutcome& outcome) {
  // A stop that lands in the handshake can look like the server's close.
  if (code != kTlsError || stopped) return;
  WriteLine("Error: TLS: " + socket.TlsErrorText());
  outcome.Fail(Outcome::kTlsFailed);
}
