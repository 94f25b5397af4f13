// JSON text for the report of a run's downloads: one object per line, whose
// strings stay valid JSON whatever bytes a server or a command line put in
// them.
#ifndef TUGLINE_TEXT_JSON_TEXT_H
#define TUGLINE_TEXT_JSON_TEXT_H

#include <cstdint>
#include <string>

#include "text/estring.h"

// The text as a JSON string, quotes included. Well-formed UTF-8 stays as it
// is; '"', '\\' and the bytes below 0x20 are escaped; every other byte,
// which cannot stand in valid JSON, is written as the character of the same
// number (\u0080..\u00FF), so that no byte is lost and the line still parses.
std::string JsonString(const Estring& text);

// One JSON object, built member by member in the order they are added.
class JsonObject {
 public:
  JsonObject& Add(const char* name, const Estring& text);
  JsonObject& Add(const char* name, int64_t number);
  JsonObject& AddBool(const char* name, bool value);
  JsonObject& AddNull(const char* name);
  // "{...}", without a line end.
  std::string Text() const { return "{" + members_ + "}"; }

 private:
  void Name(const char* name);

  std::string members_;
};

#endif  // TUGLINE_TEXT_JSON_TEXT_H
