#include "driver/origin_check.h"

#include <cstring>

namespace {

bool SameBytes(const Estring& a, const Estring& b) { return std::strcmp(a.Text(), b.Text()) == 0; }

bool IsEmpty(const Estring& text) { return text.Length() == 0; }

Estring StrongETag(const ResponseValues& values) {
  return IsStrongEntityTag(values.ETag) ? values.ETag : Estring("");
}

// The media type alone: parameters after ';' and white space dropped.
bool IsMultipartByteRanges(const Estring& content_type) {
  int32_t semicolon = content_type.Find(';');
  Estring media_type = semicolon < 0 ? content_type : content_type.Left(semicolon);
  return media_type.Trim() == "multipart/byteranges";
}

// Whether the answer names a validator of the recorded kind that is not the
// recorded one; false when either side lacks it.
bool NamesOtherValidator(const ResponseValues& values, const FileOrigin& recorded) {
  if (!IsEmpty(recorded.ETag)) {
    Estring tag = StrongETag(values);
    return !IsEmpty(tag) && !SameBytes(tag, recorded.ETag);
  }
  if (IsEmpty(recorded.LastModified) || IsEmpty(values.LastModified)) return false;
  return !SameBytes(values.LastModified, recorded.LastModified);
}

bool NamesRecordedValidator(const ResponseValues& values, const FileOrigin& recorded) {
  if (!IsEmpty(recorded.ETag)) return SameBytes(StrongETag(values), recorded.ETag);
  return !IsEmpty(recorded.LastModified) && SameBytes(values.LastModified, recorded.LastModified);
}

}  // namespace

bool FitsRecordedOrigin(const ResponseValues& values, const FileOrigin& recorded) {
  if (IsMultipartByteRanges(values.ContentType)) return false;
  bool other_length = recorded.Length >= 0 && values.ContentRangeTotal >= 0 &&
                      values.ContentRangeTotal != recorded.Length;
  return !other_length && !NamesOtherValidator(values, recorded);
}

bool ShowsChangedOrigin(const ResponseValues& values, const FileOrigin& recorded) {
  return values.StatusCode == "200" && !IsEmpty(recorded.Validator()) &&
         !NamesRecordedValidator(values, recorded);
}

FileOrigin OriginOfAnswer(const ResponseValues& values, const FileOrigin& recorded, bool resumed,
                          const Estring& url) {
  FileOrigin origin;
  origin.Url = url;
  origin.ETag = StrongETag(values);
  if (IsEmpty(origin.ETag)) origin.LastModified = values.LastModified;
  if (resumed && IsEmpty(origin.Validator())) {
    origin.ETag = recorded.ETag;
    origin.LastModified = recorded.LastModified;
  }
  if (resumed) {
    origin.Length = values.ContentRangeTotal >= 0 ? values.ContentRangeTotal : recorded.Length;
  } else if (!values.Chunked && values.AnnouncedSize > 0) {
    origin.Length = values.AnnouncedSize;
  }
  return origin;
}
