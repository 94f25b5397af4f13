#include "http/credentials.h"

#include <cstring>

#include "text/ascii.h"
#include "text/escape.h"

namespace {

// The fields whose value the program decides: another one would contradict
// the request's own framing, its range or its host.
constexpr const char* kReservedFields[] = {"Host",       "Range",          "If-Range",
                                           "Connection", "Content-Length", "Transfer-Encoding"};

bool IsTokenByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsAsciiDigit(c)) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsFieldName(const Estring& name) {
  if (name.Length() == 0) return false;
  for (const char* c = name.Text(); *c != '\0'; ++c) {
    if (!IsTokenByte(*c)) return false;
  }
  return true;
}

// A tab may stand in a field value; no other control byte, and no line
// break above all, which would end the field and start another one.
bool IsForbiddenInValue(char c) { return c != '\t' && IsAsciiControl(c); }

bool IsReserved(const Estring& name) {
  for (const char* reserved : kReservedFields) {
    if (name == reserved) return true;
  }
  return false;
}

}  // namespace

ParsedHeader ParseHeaderOption(const Estring& text) {
  ParsedHeader parsed;
  const int32_t colon = text.Find(':');
  const Estring name = colon < 0 ? Estring("") : text.Left(colon);
  if (!IsFieldName(name)) {
    parsed.Fault = HeaderFault::kMalformed;
    return parsed;
  }
  const Estring value = text.Mid(static_cast<uint32_t>(colon + 1), 0);
  if (HoldsAnyOf(value, IsForbiddenInValue)) {
    parsed.Fault = HeaderFault::kControl;
  } else if (IsReserved(name)) {
    parsed.Fault = HeaderFault::kReserved;
  }
  parsed.Field = {name, value.Trim()};
  return parsed;
}

Estring HeaderFaultLine(const ParsedHeader& parsed) {
  switch (parsed.Fault) {
    case HeaderFault::kNone:
      return "";
    case HeaderFault::kMalformed:
      return "Error: --header needs a header as Name: value";
    case HeaderFault::kControl:
      return "Error: the header of --header holds a line break or another control byte";
    case HeaderFault::kReserved:
      return "Error: --header cannot set " + parsed.Field.Name + ", which the program sets itself";
  }
  return "";
}

bool Credentials::Gives(const char* name) const {
  for (const HeaderField& field : Headers) {
    if (field.Name == name) return true;
  }
  return false;
}
