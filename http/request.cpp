#include "http/request.h"

#include <utility>

#include "text/ascii.h"
#include "text/base64.h"
#include "text/escape.h"

namespace {

bool EndsOrSplitsALine(char c) { return c == ' ' || IsAsciiControl(c); }

// The request target with every byte that could end or split the request
// line percent-encoded, as browsers send it; all other bytes stay as typed.
Estring EncodedTarget(const Estring& target) {
  return EscapeBytes(target, EndsOrSplitsALine, {"%", "0123456789ABCDEF"});
}

// Appends a Basic credentials line whose value the echo hides.
void AddCredentialsLine(Request& request, const char* header_name, const Estring& user_info) {
  Estring name = Estring(header_name) + ": Basic ";
  request.AddLine(name + Base64Encode(user_info.Text()), name + kPasswordMask);
}

void AddCredentialKind(Request& request, const char* kind) {
  if (request.CredentialKinds.Length() > 0) request.CredentialKinds += ", ";
  request.CredentialKinds += kind;
}

// The target's own credentials: its user information, else a netrc login,
// unless --header gives the Authorization field itself.
void AddTargetCredentials(Request& request, const ParsedUrl& target,
                          const Credentials& credentials) {
  if (credentials.Gives("Authorization")) return;
  if (target.UserInfo != "") {
    AddCredentialsLine(request, "Authorization", target.UserInfo);
    AddCredentialKind(request, "URL");
  } else if (credentials.NetrcUserInfo != "") {
    AddCredentialsLine(request, "Authorization", credentials.NetrcUserInfo);
    AddCredentialKind(request, "netrc");
  }
}

// The fields of --header, each as typed, with its value masked in the echo.
void AddGivenFields(Request& request, const Credentials& credentials) {
  for (const HeaderField& field : credentials.Headers) {
    const Estring sent = field.Value == "" ? field.Name + ":" : field.Name + ": " + field.Value;
    request.AddLine(sent, field.Name + ": " + kPasswordMask);
  }
  if (!credentials.Headers.empty()) AddCredentialKind(request, "--header");
}

// The range only of the version the file's bytes came from; a server that
// has another one answers with all of it instead. Nothing without a
// recorded validator.
void AddIfRangeLine(Request& request, const ResumeValues& resume) {
  if (resume.Validator.Length() > 0) request.AddLine("If-Range: " + resume.Validator);
}

Estring HostLine(const ParsedUrl& target) {
  Estring line = "Host: " + target.HostName;
  if (target.PortNumber != target.DefaultPort())
    line += ":" + Estring::FromNumber(target.PortNumber);
  return line;
}

// Everything from the Connection line to the final empty line but the
// credentials, which differ between a direct and a proxied request.
void AddHeadersBeforeCredentials(Request& request, const Route& route, const ResumeValues& resume,
                                 ConnectionUse use) {
  const ParsedUrl& target = route.Target();
  const Credentials& given = route.TargetCredentials();
  request.AddLine(use == ConnectionUse::kKeepAlive ? "Connection: keep-alive"
                                                   : "Connection: close");
  request.AddLine(HostLine(target));
  if (resume.Resuming) {
    Estring last = resume.RangeEnd >= 0 ? Estring::FromNumber(resume.RangeEnd) : Estring("");
    request.AddLine("Range: bytes=" + Estring::FromNumber(resume.ResumeSize) + "-" + last);
    AddIfRangeLine(request, resume);
  }
  if (!given.Gives("Accept")) {
    request.AddLine("Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  }
  if (!given.Gives("User-agent")) request.AddLine("User-agent: Tugline/0.20 (Win32)");
}

void AddCredentialsLineIfAny(Request& request, const char* header_name, const Estring& user_info) {
  if (user_info != "") AddCredentialsLine(request, header_name, user_info);
}

// The request line with the path alone, and the target's own credentials.
Request DirectRequest(const Estring& method, const Route& route, const ResumeValues& resume,
                      ConnectionUse use) {
  const ParsedUrl& target = route.Target();
  Request request;
  Estring path = target.Path == "" ? Estring("/") : target.Path;
  request.AddLine(method + EncodedTarget(path) + " HTTP/1.1");
  AddHeadersBeforeCredentials(request, route, resume, use);
  AddTargetCredentials(request, target, route.TargetCredentials());
  AddGivenFields(request, route.TargetCredentials());
  request.AddLine("");
  return request;
}

}  // namespace

void Request::AddLine(const Estring& sent, const Estring& shown) {
  Text += sent + "\r\n";
  ShownLines.push_back(shown);
}

Estring Request::EchoFor(const Console& console) const {
  Estring echo;
  for (const Estring& line : ShownLines) echo += console.ServerText(line) + "\n";
  return echo;
}

Route::Route(const Estring& target_text, const Estring& proxy_text, Credentials credentials)
    : target_(target_text), credentials_(std::move(credentials)) {
  if (proxy_text != "") proxy_.emplace(proxy_text);
}

Request ComposeRequest(bool head_only, const Route& route, const ResumeValues& resume,
                       ConnectionUse use) {
  Estring method = head_only ? "HEAD " : "GET ";
  const ParsedUrl& target = route.Target();
  // Through a tunnel the target reads the request as if it came directly.
  if (!route.ThroughProxy() || target.IsHttps()) {
    return DirectRequest(method, route, resume, use);
  }
  // The target's credentials go in their own header: a user:password@ in
  // the request line would land in the proxy's log.
  Request request;
  request.AddLine(method + EncodedTarget(UrlTextWithoutUserInfo(target)) + " HTTP/1.1");
  AddHeadersBeforeCredentials(request, route, resume, use);
  AddTargetCredentials(request, target, route.TargetCredentials());
  AddCredentialsLineIfAny(request, "Proxy-Authorization", route.Server().UserInfo);
  AddGivenFields(request, route.TargetCredentials());
  request.AddLine("");
  return request;
}

int SendRequest(Console& console, NetTcpSocket& server, const Request& request) {
  console.WriteLine("Sending request:\n\n" + request.EchoFor(console));
  return server.SendString(request.Text);
}

bool IsSendableHostName(const Estring& host_name) {
  if (IsBracketedHost(host_name) && !IsIpv6Literal(host_name)) return false;
  return !HoldsAnyOf(host_name, EndsOrSplitsALine);
}
