#include "driver/origin_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kDate[] = "Thu, 01 Jan 2026 10:00:00 GMT";
const char kLaterDate[] = "Sun, 01 Feb 2026 10:00:00 GMT";

FileOrigin Recorded(const char* etag, const char* date, int64_t length) {
  FileOrigin origin;
  origin.ETag = etag;
  origin.LastModified = date;
  origin.Length = length;
  return origin;
}

struct Answer {
  const char* status;
  const char* etag;
  const char* date;
  const char* content_type;
  int64_t total;  // of the Content-Range, -1 for none
};

ResponseValues Values(const Answer& answer) {
  ResponseValues values;
  values.StatusCode = answer.status;
  values.ETag = answer.etag;
  values.LastModified = answer.date;
  values.ContentType = answer.content_type;
  values.ContentRangeTotal = answer.total;
  return values;
}

TEST(OriginCheck, A206FitsOnlyTheRecordedVersionInOnePart) {
  struct Case {
    const char* name;
    FileOrigin recorded;
    Answer answer;
    bool fits;
  };
  const FileOrigin tagged = Recorded("\"v1\"", "", 2048);
  const FileOrigin dated = Recorded("", kDate, 2048);
  const Case cases[] = {
      {"same tag and total", tagged, {"206", "\"v1\"", kLaterDate, "", 2048}, true},
      {"other tag", tagged, {"206", "\"v2\"", "", "", 2048}, false},
      {"tag differing in case only", tagged, {"206", "\"V1\"", "", "", 2048}, false},
      {"weak tag is no evidence", tagged, {"206", "W/\"v2\"", "", "", 2048}, true},
      {"no tag", tagged, {"206", "", "", "", 2048}, true},
      {"other total", tagged, {"206", "\"v1\"", "", "", 4096}, false},
      {"unknown total", tagged, {"206", "\"v1\"", "", "", -1}, true},
      {"multipart", tagged, {"206", "\"v1\"", "", "multipart/byteranges; boundary=X", 2048}, false},
      {"multipart in capitals", tagged, {"206", "", "", "Multipart/ByteRanges", -1}, false},
      {"other type", tagged, {"206", "\"v1\"", "", "application/octet-stream", 2048}, true},
      {"same date", dated, {"206", "", kDate, "", 2048}, true},
      {"other date", dated, {"206", "", kLaterDate, "", 2048}, false},
      {"date, answer with a tag", dated, {"206", "\"v9\"", kDate, "", 2048}, true},
      {"nothing recorded", Recorded("", "", -1), {"206", "\"v2\"", kLaterDate, "", 1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitsRecordedOrigin(Values(c.answer), c.recorded), c.fits) << c.name;
  }
}

TEST(OriginCheck, A200ToIfRangeShowsAChangeUnlessItNamesTheRecordedVersion) {
  struct Case {
    const char* name;
    FileOrigin recorded;
    Answer answer;
    bool changed;
  };
  const FileOrigin tagged = Recorded("\"v1\"", "", 2048);
  const FileOrigin dated = Recorded("", kDate, 2048);
  const Case cases[] = {
      {"other tag", tagged, {"200", "\"v2\"", "", "", -1}, true},
      {"no tag", tagged, {"200", "", kDate, "", -1}, true},
      {"same tag: ranges ignored", tagged, {"200", "\"v1\"", "", "", -1}, false},
      {"other date", dated, {"200", "", kLaterDate, "", -1}, true},
      {"same date: ranges ignored", dated, {"200", "", kDate, "", -1}, false},
      {"no If-Range was sent", Recorded("", "", 2048), {"200", "\"v2\"", "", "", -1}, false},
      {"not a 200", tagged, {"416", "\"v2\"", "", "", -1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowsChangedOrigin(Values(c.answer), c.recorded), c.changed) << c.name;
  }
}

TEST(OriginCheck, TheRecordTakesWhatTheAnswerNames) {
  struct Case {
    const char* name;
    bool resumed;
    FileOrigin recorded;
    Answer answer;
    int64_t announced;
    bool chunked;
    FileOrigin expected;
  };
  const FileOrigin none = Recorded("", "", -1);
  const Case cases[] = {
      {"200 with a strong tag",
       false,
       none,
       {"200", "\"v1\"", kDate, "", -1},
       2048,
       false,
       Recorded("\"v1\"", "", 2048)},
      {"200 with a weak tag",
       false,
       none,
       {"200", "W/\"v1\"", kDate, "", -1},
       2048,
       false,
       Recorded("", kDate, 2048)},
      {"200 without validator",
       false,
       none,
       {"200", "", "", "", -1},
       2048,
       false,
       Recorded("", "", 2048)},
      {"chunked 200",
       false,
       none,
       {"200", "\"v1\"", "", "", -1},
       2048,
       true,
       Recorded("\"v1\"", "", -1)},
      {"200 without length",
       false,
       none,
       {"200", "\"v1\"", "", "", -1},
       0,
       false,
       Recorded("\"v1\"", "", -1)},
      {"206 naming all",
       true,
       Recorded("", kDate, 4096),
       {"206", "\"v1\"", kDate, "", 2048},
       0,
       false,
       Recorded("\"v1\"", "", 2048)},
      {"206 naming nothing",
       true,
       Recorded("\"v1\"", "", 2048),
       {"206", "", "", "", -1},
       0,
       false,
       Recorded("\"v1\"", "", 2048)},
      {"206 with a date",
       true,
       Recorded("\"v1\"", "", 2048),
       {"206", "", kDate, "", -1},
       0,
       false,
       Recorded("", kDate, 2048)},
      {"206 to a file without record",
       true,
       none,
       {"206", "\"v1\"", "", "", 2048},
       0,
       false,
       Recorded("\"v1\"", "", 2048)},
  };
  for (const Case& c : cases) {
    ResponseValues values = Values(c.answer);
    values.AnnouncedSize = c.announced;
    values.Chunked = c.chunked;

    FileOrigin origin = OriginOfAnswer(values, c.recorded, c.resumed, "http://srv/f");

    EXPECT_STREQ(origin.Url.Text(), "http://srv/f") << c.name;
    EXPECT_STREQ(origin.ETag.Text(), c.expected.ETag.Text()) << c.name;
    EXPECT_STREQ(origin.LastModified.Text(), c.expected.LastModified.Text()) << c.name;
    EXPECT_EQ(origin.Length, c.expected.Length) << c.name;
  }
}

}  // namespace
