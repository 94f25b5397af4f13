// URL: one URL of the command line, split into its parts, and at the same
// time the TCP connection to its host (it derives from NetTcpSocket).
//
// Parsing is lenient and never fails: scheme "http", port 80, empty user
// information and empty path are the defaults. Nothing is decoded or changed
// in case. HostName never contains '@', '/' or ':'. The parts are written
// only by the constructor. A URL is never copied or assigned.
//
// The scheme "https", in any letter case, means TLS over the connection
// (Open starts it) and the default port 443; every other scheme, whatever
// it says, is plain TCP with the default port 80.
#ifndef TUGLINE_URL_URL_H
#define TUGLINE_URL_URL_H

#include <cstdint>

#include "net/net_tcp_socket.h"
#include "text/estring.h"

class URL : public NetTcpSocket {
 public:
  // The ports of a URL that names none (DefaultPort()); never shown in
  // rebuilt text or the Host line.
  static constexpr int32_t kHttpPort = 80;
  static constexpr int32_t kHttpsPort = 443;

  // Starts the socket layer and creates a socket (failures only land in
  // LastError), then parses a copy of text.
  explicit URL(const Estring& text);
  ~URL() override;
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  // Scheme "://" [UserInfo "@"] HostName [":" PortNumber unless it is
  // DefaultPort()] Path.
  Estring ToString() const;
  // Connects to HostName:PortNumber, for https also completes the TLS
  // handshake, with the console text "Opening connection..." then "open"
  // once all that succeeded, or a line end. A failed connection is reported
  // through PrintError; a failed handshake is not (its reason is in
  // TlsErrorText()) and returns kTlsError, or 10060 / 10004 when a wait ran
  // out or a signal cut it. Returns LastError.
  int Open();

  bool IsHttps() const;
  // 443 for https, 80 for every other scheme.
  int32_t DefaultPort() const;

  Estring UserInfo;
  Estring HostName;
  int32_t PortNumber = 80;
  Estring Scheme;
  Estring Path;

 private:
  void Parse(Estring rest);
};

// What console text shows in place of a password or credentials.
extern const char kPasswordMask[];

// ToString with the password (the text after the first ':' of UserInfo)
// replaced by a mask, for console lines.
Estring MaskedUrlText(const URL& url);

// Where the user information of a URL text lies, found as the constructor
// finds it: from Start (after "scheme://", else 0) to End, the position of
// the '@' that ends it (-1 when the text has none). HasPassword: it holds a
// ':', so a password follows that ':'.
struct UserInfoSpan {
  int32_t Start = 0;
  int32_t End = -1;
  bool HasPassword = false;
};
UserInfoSpan FindUserInfo(const Estring& text);
// ToString without the user information, for text kept after the run.
Estring UrlTextWithoutUserInfo(const URL& url);

#endif  // TUGLINE_URL_URL_H
