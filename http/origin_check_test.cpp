#include "http/origin_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kDate[] = "Thu, 01 Jan 2026 10:00:00 GMT";
const char kLaterDate[] = "Sun, 01 Feb 2026 10:00:00 GMT";
const char kDateInCapitals[] = "THU, 01 JAN 2026 10:00:00 GMT";

// An empty tag or date, or a length of -1, means that the record keeps none. Url stays empty, and
// a test that needs one sets it itself.
FileOrigin Recorded(const char* etag, const char* date, int64_t length) {
  FileOrigin origin;
  origin.ETag = etag;
  origin.LastModified = date;
  origin.Length = length;
  return origin;
}

// Start positions count from 0, so the mark for a missing header has to be negative.
constexpr int64_t kNoContentRange = -2;

struct Answer {
  const char* status;
  const char* etag;
  const char* date;
  const char* content_type;
  int64_t total;            // of the Content-Range, -1 for "*"
  int64_t start = 1000;     // of the Content-Range, or kNoContentRange
  bool only_total = false;  // "bytes */TOTAL"
  int64_t length = -1;      // of the Content-Length, -1 for none
  int64_t last = -2;        // of the Content-Range; -2: the total's last byte, or 2047 for "*"
};

ResponseHead Values(const Answer& answer) {
  ResponseHead values;
  values.StatusCode = answer.status;
  values.ETag = answer.etag;
  values.LastModified = answer.date;
  values.ContentType = answer.content_type;
  values.HasContentRange = answer.start != kNoContentRange || answer.only_total;
  values.ContentRangeStart = answer.only_total ? -1 : answer.start;
  values.ContentRangeTotal = values.HasContentRange ? answer.total : -1;
  values.ContentRangeLast = answer.last != -2   ? answer.last
                            : answer.total >= 0 ? answer.total - 1
                                                : 2047;
  values.ContentRangeUnsatisfied = answer.only_total;
  values.HasContentLength = answer.length >= 0;
  values.AnnouncedSize = answer.length >= 0 ? answer.length : 0;
  values.DeclaredLength = answer.length;
  return values;
}

// Each case resumes a file of 1000 bytes.
TEST(OriginCheck, A206FitsARecordedFileOnlyWithProofOfItsVersion) {
  struct Case {
    const char* name;
    FileOrigin recorded;
    Answer answer;
    bool fits;
  };
  const FileOrigin tagged = Recorded("\"v1\"", "", 2048);
  const FileOrigin dated = Recorded("", kDate, 2048);
  const FileOrigin both = Recorded("\"v1\"", kDate, 2048);
  const FileOrigin sized = Recorded("", "", 2048);
  FileOrigin url_only = Recorded("", "", -1);
  url_only.Url = "http://srv/f";
  const FileOrigin none = Recorded("", "", -1);
  const Case cases[] = {
      {"same tag and total", tagged, {"206", "\"v1\"", kLaterDate, "", 2048}, true},
      {"other tag", tagged, {"206", "\"v2\"", "", "", 2048}, false},
      {"tag differing in case only", tagged, {"206", "\"V1\"", "", "", 2048}, false},
      {"weak form of the tag", tagged, {"206", "W/\"v1\"", "", "", 2048}, false},
      {"no tag", tagged, {"206", "", "", "", 2048}, false},
      {"only the date", tagged, {"206", "", kDate, "", 2048}, false},
      {"other total", tagged, {"206", "\"v1\"", "", "", 4096}, false},
      {"unknown total", tagged, {"206", "\"v1\"", "", "", -1}, false},
      {"no Content-Range", tagged, {"206", "\"v1\"", "", "", -1, kNoContentRange}, false},
      {"from another byte", tagged, {"206", "\"v1\"", "", "", 2048, 0}, false},
      {"multipart", tagged, {"206", "\"v1\"", "", "multipart/byteranges; boundary=X", 2048}, false},
      {"multipart in capitals", tagged, {"206", "", "", "Multipart/ByteRanges", -1}, false},
      {"other type", tagged, {"206", "\"v1\"", "", "application/octet-stream", 2048}, true},
      {"same date", dated, {"206", "", kDate, "", 2048}, true},
      {"other date", dated, {"206", "", kLaterDate, "", 2048}, false},
      {"date differing in case only", dated, {"206", "", kDateInCapitals, "", 2048}, false},
      {"no date", dated, {"206", "", "", "", 2048}, false},
      {"date, answer with a tag", dated, {"206", "\"v9\"", kDate, "", 2048}, true},
      {"date, answer with a tag only", dated, {"206", "\"v9\"", "", "", 2048}, false},
      // Tag and date kept: the date proves as well (Tornado keeps the tag of
      // a file it changed).
      {"tag and date named", both, {"206", "\"v1\"", kDate, "", 2048}, true},
      {"the tag with another date", both, {"206", "\"v1\"", kLaterDate, "", 2048}, false},
      {"the tag with a date differing in case only",
       both,
       {"206", "\"v1\"", kDateInCapitals, "", 2048},
       false},
      {"the tag without a date", both, {"206", "\"v1\"", "", "", 2048}, true},
      {"the date without the tag", both, {"206", "", kDate, "", 2048}, false},
      {"length only, its total", sized, {"206", "", "", "", 2048}, true},
      {"length only, other total", sized, {"206", "", "", "", 4096}, false},
      {"length only, no Content-Range", sized, {"206", "", "", "", -1, kNoContentRange}, false},
      {"url only, any total", url_only, {"206", "", "", "", 4096}, true},
      {"url only, no Content-Range", url_only, {"206", "", "", "", -1, kNoContentRange}, false},
      {"nothing recorded", none, {"206", "\"v2\"", kLaterDate, "", 4096}, true},
      {"nothing recorded, no Content-Range", none, {"206", "", "", "", -1, kNoContentRange}, true},
      {"nothing recorded, from another byte", none, {"206", "", "", "", 2048, 0}, false},
      {"the length the total leaves",
       tagged,
       {"206", "\"v1\"", "", "", 2048, 1000, false, 1048},
       true},
      {"more than the total leaves",
       tagged,
       {"206", "\"v1\"", "", "", 2048, 1000, false, 2048},
       false},
      {"nothing recorded, more than the total leaves",
       none,
       {"206", "", "", "", 2048, 1000, false, 1049},
       false},
      // A range that is not whole is refused, with a record or without.
      {"last before first", tagged, {"206", "\"v1\"", "", "", 2048, 1000, false, -1, 5}, false},
      {"last past the total", none, {"206", "", "", "", 2048, 1000, false, -1, 2048}, false},
      {"last not digits", none, {"206", "", "", "", 2048, 1000, false, -1, -1}, false},
      {"a part of the rest", tagged, {"206", "\"v1\"", "", "", 2048, 1000, false, 500, 1499}, true},
      {"a length that is not the range's",
       tagged,
       {"206", "\"v1\"", "", "", 2048, 1000, false, 500},
       false},
      {"unknown total, whole range", none, {"206", "", "", "", -1, 1000, false, 1048}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitsRecordedOrigin(Values(c.answer), c.recorded, 1000), c.fits) << c.name;
  }
}

TEST(OriginCheck, A416ConfirmsOnlyAFileOfTheRecordedLengthAndVersion) {
  struct Case {
    const char* name;
    FileOrigin recorded;
    int64_t file_size;
    Answer answer;
    bool complete;
  };
  const FileOrigin tagged = Recorded("\"v1\"", "", 2048);
  const FileOrigin dated = Recorded("", kDate, 2048);
  const Case cases[] = {
      {"its size, no tag", tagged, 2048, {"416", "", "", "", 2048, 0, true}, true},
      {"its size and tag", tagged, 2048, {"416", "\"v1\"", "", "", 2048, 0, true}, true},
      {"other tag", tagged, 2048, {"416", "\"v2\"", "", "", 2048, 0, true}, false},
      {"tag differing in case only", tagged, 2048, {"416", "\"V1\"", "", "", 2048, 0, true}, false},
      {"weak form of the tag", tagged, 2048, {"416", "W/\"v1\"", "", "", 2048, 0, true}, false},
      {"other size", tagged, 2048, {"416", "", "", "", 4096, 0, true}, false},
      {"file shorter than recorded", tagged, 1000, {"416", "", "", "", 1000, 0, true}, false},
      {"no Content-Range", tagged, 2048, {"416", "", "", "", -1, kNoContentRange}, false},
      {"a range, not only a total", tagged, 2048, {"416", "", "", "", 2048, 0}, false},
      {"no recorded length",
       Recorded("\"v1\"", "", -1),
       2048,
       {"416", "", "", "", 2048, 0, true},
       false},
      {"nothing recorded", Recorded("", "", -1), 2048, {"416", "", "", "", 2048, 0, true}, false},
      {"not a 416", tagged, 2048, {"200", "", "", "", 2048, 0, true}, false},
      {"same date", dated, 2048, {"416", "", kDate, "", 2048, 0, true}, true},
      {"other date", dated, 2048, {"416", "", kLaterDate, "", 2048, 0, true}, false},
      {"date kept, a tag sent", dated, 2048, {"416", "\"v1\"", kDate, "", 2048, 0, true}, false},
      {"tag and date kept, both named",
       Recorded("\"v1\"", kDate, 2048),
       2048,
       {"416", "\"v1\"", kDate, "", 2048, 0, true},
       true},
      {"tag and date kept, another date",
       Recorded("\"v1\"", kDate, 2048),
       2048,
       {"416", "\"v1\"", kLaterDate, "", 2048, 0, true},
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfirmsCompleteFile(Values(c.answer), c.recorded, c.file_size), c.complete)
        << c.name;
  }
}

// The 206 of the last byte that a list run asks of a file its record shows
// whole: that byte of the recorded total, of the recorded version.
TEST(OriginCheck, A206OfTheLastByteConfirmsOnlyAFileOfTheRecordedLengthAndVersion) {
  struct Case {
    const char* name;
    FileOrigin recorded;
    Answer answer;
    bool complete;
  };
  const FileOrigin tagged = Recorded("\"v1\"", kDate, 2048);
  const Case cases[] = {
      {"its tag and date", tagged, {"206", "\"v1\"", kDate, "", 2048, 2047}, true},
      {"its tag, no date", tagged, {"206", "\"v1\"", "", "", 2048, 2047}, true},
      {"another tag", tagged, {"206", "\"v2\"", kDate, "", 2048, 2047}, false},
      {"its tag, another date", tagged, {"206", "\"v1\"", kLaterDate, "", 2048, 2047}, false},
      {"a longer total", tagged, {"206", "\"v1\"", kDate, "", 4096, 2047, false, -1, 2047}, false},
      {"not the last byte", tagged, {"206", "\"v1\"", kDate, "", 2048, 2046}, false},
      {"no Content-Range", tagged, {"206", "\"v1\"", kDate, "", -1, kNoContentRange}, false},
      {"no recorded length",
       Recorded("\"v1\"", "", -1),
       {"206", "\"v1\"", "", "", 2048, 2047},
       false},
      {"length alone recorded", Recorded("", "", 2048), {"206", "", "", "", 2048, 2047}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfirmsCompleteFile(Values(c.answer), c.recorded, 2048), c.complete) << c.name;
  }
  ResponseHead cut = Values({"206", "\"v1\"", kDate, "", 2048, 2047});
  cut.HeadersCut = true;
  EXPECT_FALSE(ConfirmsCompleteFile(cut, tagged, 2048)) << "a cut header block";
}

// Only a whole 416 or 200 tells a resumed download that no rest follows; a
// 206 brings it, and any other answer, or a cut block, says nothing of the
// file.
TEST(OriginCheck, OnlyAWhole416Or200CarriesNoRestOfAResumedFile) {
  const struct {
    const char* status;
    bool cut;  // the stream ended inside the header block
    bool no_rest;
  } cases[] = {
      {"416", false, true},  {"200", false, true}, {"206", false, false}, {"404", false, false},
      {"503", false, false}, {"416", true, false}, {"200", true, false},  {"", true, false},
  };
  for (const auto& c : cases) {
    ResponseHead values;
    values.StatusCode = c.status;
    values.HeadersCut = c.cut;
    EXPECT_EQ(CarriesNoRestOfResumedFile(values), c.no_rest) << c.status << (c.cut ? ", cut" : "");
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
      {"tag differing in case only", tagged, {"200", "\"V1\"", "", "", -1}, true},
      {"no tag", tagged, {"200", "", kDate, "", -1}, true},
      {"same tag: ranges ignored", tagged, {"200", "\"v1\"", "", "", -1}, false},
      {"other date", dated, {"200", "", kLaterDate, "", -1}, true},
      {"same date: ranges ignored", dated, {"200", "", kDate, "", -1}, false},
      {"same tag, another date",
       Recorded("\"v1\"", kDate, 2048),
       {"200", "\"v1\"", kLaterDate, "", -1},
       true},
      {"no If-Range was sent", Recorded("", "", 2048), {"200", "\"v2\"", "", "", -1}, false},
      {"not a 200, 206 or 416", tagged, {"304", "\"v2\"", "", "", -1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowsChangedOrigin(Values(c.answer), c.recorded), c.changed) << c.name;
  }
}

// A 206 or a 416 shows a change only by naming another version: another
// tag (a weak one too), another date or another total. Silence, or a range
// that merely starts elsewhere, proves nothing.
TEST(OriginCheck, A206OrA416ShowsAChangeOnlyByNamingAnotherVersion) {
  struct Case {
    const char* name;
    FileOrigin recorded;
    Answer answer;
    bool changed;
  };
  const FileOrigin tagged = Recorded("\"v1\"", "", 2048);
  const FileOrigin dated = Recorded("", kDate, 2048);
  const Case cases[] = {
      {"206, other tag", tagged, {"206", "\"v2\"", "", "", 2048}, true},
      {"206, weak form of the tag", tagged, {"206", "W/\"v1\"", "", "", 2048}, true},
      {"206, other date", dated, {"206", "", kLaterDate, "", 2048}, true},
      {"206, other total", tagged, {"206", "", "", "", 4096}, true},
      {"206, the recorded version", tagged, {"206", "\"v1\"", "", "", 2048}, false},
      {"206, silent", tagged, {"206", "", "", "", -1}, false},
      {"206, another start alone", tagged, {"206", "\"v1\"", "", "", 2048, 0}, false},
      {"206, a tag where the record has none", dated, {"206", "\"v2\"", kDate, "", 2048}, false},
      {"416, other tag", tagged, {"416", "\"v2\"", "", "", 2048, 0, true}, true},
      {"416, other total", tagged, {"416", "", "", "", 4096, 0, true}, true},
      {"416, the recorded total", tagged, {"416", "", "", "", 2048, 0, true}, false},
      {"416, no record", Recorded("", "", -1), {"416", "\"v2\"", "", "", 4096, 0, true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShowsChangedOrigin(Values(c.answer), c.recorded), c.changed) << c.name;
  }
  ResponseHead cut = Values({"206", "\"v2\"", "", "", 2048});
  cut.HeadersCut = true;
  EXPECT_FALSE(ShowsChangedOrigin(cut, tagged));
}

// Whether an answer names the version of a record, as an update file's
// record is held against the answer that showed the new version.
TEST(OriginCheck, AnAnswerNamesARecordedVersionByItsValidatorAndLength) {
  struct Case {
    const char* name;
    FileOrigin recorded;
    Answer answer;
    bool named;
  };
  const FileOrigin tagged = Recorded("\"v2\"", "", 4096);
  const Case cases[] = {
      {"200, the tag and length",
       tagged,
       {"200", "\"v2\"", "", "", -1, kNoContentRange, false, 4096},
       true},
      {"200, the tag, no length", tagged, {"200", "\"v2\"", "", "", -1, kNoContentRange}, true},
      {"200, another length",
       tagged,
       {"200", "\"v2\"", "", "", -1, kNoContentRange, false, 2048},
       false},
      {"200, another tag",
       tagged,
       {"200", "\"v3\"", "", "", -1, kNoContentRange, false, 4096},
       false},
      {"200, no tag", tagged, {"200", "", kDate, "", -1, kNoContentRange, false, 4096}, false},
      {"206, the tag and total", tagged, {"206", "\"v2\"", "", "", 4096}, true},
      {"206, another total", tagged, {"206", "\"v2\"", "", "", 2048}, false},
      {"416, the tag and total", tagged, {"416", "\"v2\"", "", "", 4096, 0, true}, true},
      {"the date of a dated record", Recorded("", kDate, -1), {"200", "", kDate, "", -1}, true},
      {"another date with the tag",
       Recorded("\"v2\"", kDate, -1),
       {"200", "\"v2\"", kLaterDate, "", -1},
       false},
      {"a record without validator", Recorded("", "", 4096), {"200", "", "", "", -1}, false},
      {"no record", Recorded("", "", -1), {"200", "\"v2\"", "", "", -1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesVersion(Values(c.answer), c.recorded), c.named) << c.name;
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
       Recorded("\"v1\"", kDate, 2048)},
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
       Recorded("\"v1\"", kDate, 2048)},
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
       Recorded("\"v1\"", kDate, 2048)},
      {"206 with the tag alone keeps the date",
       true,
       Recorded("\"v1\"", kDate, 2048),
       {"206", "\"v1\"", "", "", 2048},
       0,
       false,
       Recorded("\"v1\"", kDate, 2048)},
      {"206 to a file without record",
       true,
       none,
       {"206", "\"v1\"", "", "", 2048},
       0,
       false,
       Recorded("\"v1\"", "", 2048)},
  };
  for (const Case& c : cases) {
    ResponseHead values = Values(c.answer);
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
