// The login that a netrc file (~/.netrc, or the file of --netrc-file) gives
// a host, read as curl reads one: tokens apart by spaces, tabs and line
// ends; "machine NAME" begins the entry of a host and "default" the entry of
// every host that no machine names; "login NAME" and "password VALUE" belong
// to the entry before them; "macdef NAME" begins a macro, which ends at the
// first empty line; a line that begins with '#' is a comment, and any other
// word is skipped. A token may stand in double quotes, with \" \\ \n \r and
// \t inside them. The file's text is a value: this knows no file.
//
// The first machine whose name is the host (in any letter case) wins, and
// the default entry counts only when no machine names the host, wherever it
// stands.
#ifndef TUGLINE_HTTP_NETRC_H
#define TUGLINE_HTTP_NETRC_H

#include <string>

#include "text/estring.h"

struct NetrcLogin {
  bool Found = false;  // an entry with a login applies to the host
  Estring Login;
  Estring Password;  // empty when the entry has none
};

// host: as a URL names it; an IPv6 literal is looked for without its
// brackets.
NetrcLogin FindNetrcLogin(const std::string& text, const Estring& host);

// "login:password", for "Authorization: Basic"; empty when nothing was
// found.
Estring NetrcUserInfo(const NetrcLogin& login);

#endif  // TUGLINE_HTTP_NETRC_H
