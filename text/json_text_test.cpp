#include "text/json_text.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonString, EveryTextBecomesOneValidString) {
  struct Case {
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain.bin", "\"plain.bin\""},
      {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
      {"a\tb\r\nc", "\"a\\tb\\r\\nc\""},
      // Other controls, an escape sequence a server could send among them.
      {"\x01\x1b[2J\x1f\x7f", "\"\\u0001\\u001b[2J\\u001f\x7f\""},
      // Well-formed UTF-8 stays whole, a 4-byte character included.
      {"caf\xc3\xa9 \xf0\x9f\x93\xa6", "\"caf\xc3\xa9 \xf0\x9f\x93\xa6\""},
      // A Latin-1 byte, a stray continuation byte, an overlong form and a
      // sequence cut by the end: no byte that breaks the line.
      {"\xe9t\xe9", "\"\\u00e9t\\u00e9\""},
      {"\x80", "\"\\u0080\""},
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"end\xe2\x82", "\"end\\u00e2\\u0082\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.json, JsonString(c.text)) << c.text;
}

TEST(JsonObject, MembersInTheirOrder) {
  JsonObject object;
  object.Add("url", Estring("http://h/f")).Add("bytes", int64_t{-1}).AddBool("ok", false);
  object.AddNull("error").Add("big", int64_t{1} << 40);
  EXPECT_EQ(
      "{\"url\":\"http://h/f\",\"bytes\":-1,\"ok\":false,\"error\":null,\"big\":1099511627776}",
      object.Text());
  EXPECT_EQ("{}", JsonObject().Text());
}

}  // namespace
