#include "text/json_text.h"

#include "text/escape.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// Escapes of their own; any other byte below 0x20 takes the \u form.
const char* ShortEscape(unsigned char byte) {
  switch (byte) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

}  // namespace

std::string JsonString(const Estring& text) {
  std::string out = "\"";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.Text());
  while (*bytes != 0) {
    const unsigned char byte = *bytes;
    if (byte >= 0x80) {
      const int length = Utf8Length(bytes);
      if (length == 0) {
        AppendUnicodeEscape(out, byte);
        ++bytes;
      } else {
        out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        bytes += length;
      }
      continue;
    }
    if (const char* escape = ShortEscape(byte)) {
      out += escape;
    } else if (byte < 0x20) {
      AppendUnicodeEscape(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
    ++bytes;
  }
  return out + "\"";
}

void JsonObject::Name(const char* name) {
  if (!members_.empty()) members_ += ',';
  members_ += JsonString(name);
  members_ += ':';
}

JsonObject& JsonObject::Add(const char* name, const Estring& text) {
  Name(name);
  members_ += JsonString(text);
  return *this;
}

JsonObject& JsonObject::Add(const char* name, int64_t number) {
  Name(name);
  members_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::AddBool(const char* name, bool value) {
  Name(name);
  members_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::AddNull(const char* name) {
  Name(name);
  members_ += "null";
  return *this;
}
