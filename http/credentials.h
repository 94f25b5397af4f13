// Credentials beyond the URL's user information: the header fields of --header
// and the login of a netrc file, which go with the requests to the origin
// (scheme, host and port) of the URL the user typed, and to no other. The
// run decides which hop gets them; a request carries what its Route holds
// (request.h), and its echo shows every value as a mask.
#ifndef TUGLINE_HTTP_CREDENTIALS_H
#define TUGLINE_HTTP_CREDENTIALS_H

#include <vector>

#include "text/estring.h"

struct HeaderField {
  Estring Name;   // as typed
  Estring Value;  // without the white space around it
};

// What a --header value "Name: value" can be refused for.
enum class HeaderFault {
  kNone,
  kMalformed,  // no ':', or a name that is empty or holds a byte no field name may hold
  kControl,    // the value holds a line break or another control byte (a tab aside)
  kReserved,   // a field the program writes itself: Host, Range, If-Range, Connection,
               // Content-Length, Transfer-Encoding
};

struct ParsedHeader {
  HeaderFault Fault = HeaderFault::kNone;
  HeaderField Field;  // when Fault is kNone
};

// "Name: value": the name before the first ':', a token of RFC 9110
// (letters, digits and !#$%&'*+-.^_`|~), and the value after it, which may
// be empty.
ParsedHeader ParseHeaderOption(const Estring& text);

// The error line of a refused --header value; the value is never shown, as it may
// be a secret.
Estring HeaderFaultLine(const ParsedHeader& parsed);

struct Credentials {
  std::vector<HeaderField> Headers;  // of --header, in order
  // "login:password" from a netrc file, sent as "Authorization: Basic";
  // empty when none applies.
  Estring NetrcUserInfo;

  bool Empty() const { return Headers.empty() && NetrcUserInfo.Length() == 0; }
  // Whether --header gave a field of this name (in any letter case), which then
  // takes the place of the program's own.
  bool Gives(const char* name) const;
};

#endif  // TUGLINE_HTTP_CREDENTIALS_H
