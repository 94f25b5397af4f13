// URL: one URL of the command line, split into its parts, and at the same
// time the TCP connection to its host (it derives from NetTcpSocket).
//
// Parsing is lenient and never fails: scheme "http", port 80, empty user
// information and empty path are the defaults. Nothing is decoded or changed
// in case. HostName never contains '@', '/' or ':'. The parts are written
// only by the constructor. A URL is never copied or assigned.
#ifndef TUGLINE_URL_URL_H
#define TUGLINE_URL_URL_H

#include <cstdint>

#include "net/net_tcp_socket.h"
#include "text/estring.h"

class URL : public NetTcpSocket {
 public:
  // The port of a URL that names none; never shown in rebuilt text or the
  // Host line.
  static constexpr int32_t kDefaultPort = 80;

  // Starts the socket layer and creates a socket (failures only land in
  // LastError), then parses a copy of text.
  explicit URL(const Estring& text);
  ~URL() override;
  URL(const URL&) = delete;
  URL& operator=(const URL&) = delete;

  // Scheme "://" [UserInfo "@"] HostName [":" PortNumber unless 80] Path.
  Estring ToString() const;
  // Connects to HostName:PortNumber with the console text
  // "Opening connection..." then "open" or a line end; returns LastError.
  int Open();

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

// ToString without the user information, for text kept after the run.
Estring UrlTextWithoutUserInfo(const URL& url);

#endif  // TUGLINE_URL_URL_H
