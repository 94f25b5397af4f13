#include "http/origin_check.h"

namespace {

bool IsEmpty(const Estring& text) { return text.Length() == 0; }

Estring StrongETag(const ResponseHead& values) {
  return IsStrongEntityTag(values.ETag) ? values.ETag : Estring("");
}

// The media type alone: parameters after ';' and white space dropped.
bool IsMultipartByteRanges(const Estring& content_type) {
  int32_t semicolon = content_type.Find(';');
  Estring media_type = semicolon < 0 ? content_type : content_type.Left(semicolon);
  return media_type.Trim() == "multipart/byteranges";
}

// A server may keep a file's entity tag while the file changes (Tornado
// derives its tag from the bytes it read first): an answer that names
// another date than the recorded one is of another version, whatever its
// tag says. An answer without a date, or a record without one, says
// nothing either way.
bool DatesAgree(const ResponseHead& values, const FileOrigin& recorded) {
  return IsEmpty(recorded.LastModified) || IsEmpty(values.LastModified) ||
         ExactlyEqual(values.LastModified, recorded.LastModified);
}

// The validator that If-Range named (the tag, else the date), and no other
// date.
bool NamesRecordedValidator(const ResponseHead& values, const FileOrigin& recorded) {
  if (!IsEmpty(recorded.ETag)) {
    return ExactlyEqual(StrongETag(values), recorded.ETag) && DatesAgree(values, recorded);
  }
  return !IsEmpty(recorded.LastModified) &&
         ExactlyEqual(values.LastModified, recorded.LastModified);
}

// The length that a 200 names for the whole resource: its Content-Length
// of digits alone, unless chunked; -1 when it names none.
int64_t LengthOf200(const ResponseHead& values) {
  return values.Chunked ? -1 : values.DeclaredLength;
}

// A length that an answer names (-1: none) against the recorded one.
bool LengthAgrees(int64_t length, const FileOrigin& recorded) {
  return recorded.Length < 0 || length < 0 || length == recorded.Length;
}

bool LengthsAgree(const ResponseHead& values, const FileOrigin& recorded) {
  return LengthAgrees(LengthOf200(values), recorded);
}

// The full length of the version that a proven 200 carries: its own, else
// the recorded one; -1 when neither is known.
int64_t LengthOfProvenVersion(const ResponseHead& values, const FileOrigin& recorded) {
  const int64_t length = LengthOf200(values);
  return length >= 0 ? length : recorded.Length;
}

// The full length that an answer names: a 200's own, else its
// Content-Range's total; -1 when it names none.
int64_t LengthNamed(const ResponseHead& values) {
  return values.StatusCode == "200" ? LengthOf200(values) : values.ContentRangeTotal;
}

// Another version than recorded, named outright by a 206 or a 416.
bool NamesAnotherVersion(const ResponseHead& values, const FileOrigin& recorded) {
  const bool other_tag =
      !IsEmpty(values.ETag) && !IsEmpty(recorded.ETag) && !ExactlyEqual(values.ETag, recorded.ETag);
  const int64_t length = LengthNamed(values);
  const bool other_length = recorded.Length >= 0 && length >= 0 && length != recorded.Length;
  return other_tag || other_length || !DatesAgree(values, recorded);
}

bool RangeStartsAt(const ResponseHead& head, int64_t first_byte) {
  return !head.HasContentRange || head.ContentRangeStart == first_byte;
}

}  // namespace

bool FitsRecordedOrigin(const ResponseHead& values, const FileOrigin& recorded,
                        int64_t resume_size) {
  // A range that is not whole (its length more than its total leaves
  // included) cannot be put together with the file's bytes.
  if (IsMultipartByteRanges(values.ContentType)) return false;
  if (values.HasContentRange && !ContentRangeIsWhole(values)) return false;
  if (recorded.IsEmpty()) return !values.HasContentRange || values.ContentRangeStart == resume_size;
  if (!values.HasContentRange || values.ContentRangeStart != resume_size) return false;
  if (recorded.Length >= 0 && values.ContentRangeTotal != recorded.Length) return false;
  return IsEmpty(recorded.Validator()) || NamesRecordedValidator(values, recorded);
}

bool ProvesRecordedVersion(const ResponseHead& values, const FileOrigin& recorded) {
  if (values.StatusCode != "200" || values.HeadersCut || values.HeaderTooLong) return false;
  return !IsEmpty(recorded.Validator()) && NamesRecordedValidator(values, recorded) &&
         LengthsAgree(values, recorded);
}

int64_t BytesToReadPast(const ResponseHead& head, const OutputFile& file) {
  if (!file.Resuming || !ProvesRecordedVersion(head, file.Origin)) return 0;
  const int64_t length = LengthOfProvenVersion(head, file.Origin);
  return length < 0 || file.ResumeSize < length ? file.ResumeSize : 0;
}

bool ConfirmsCompleteFile(const ResponseHead& values, const FileOrigin& recorded,
                          int64_t file_size) {
  if (ProvesRecordedVersion(values, recorded)) {
    return LengthOfProvenVersion(values, recorded) == file_size;
  }
  if (values.StatusCode == "206") {
    return !values.HeadersCut && file_size > 0 && recorded.Length == file_size &&
           values.ContentRangeLast == file_size - 1 &&
           FitsRecordedOrigin(values, recorded, file_size - 1);
  }
  if (values.StatusCode != "416" || recorded.Length < 0 || file_size != recorded.Length) {
    return false;
  }
  if (!values.ContentRangeUnsatisfied || values.ContentRangeTotal != file_size) return false;
  if (!IsEmpty(values.ETag) && !ExactlyEqual(values.ETag, recorded.ETag)) return false;
  return DatesAgree(values, recorded);
}

bool CarriesNoRestOfResumedFile(const ResponseHead& values) {
  return !values.HeadersCut && (values.StatusCode == "416" || values.StatusCode == "200");
}

bool ShowsChangedOrigin(const ResponseHead& values, const FileOrigin& recorded) {
  if (values.HeadersCut || values.HeaderTooLong) return false;
  if (values.StatusCode == "206" || values.StatusCode == "416") {
    return NamesAnotherVersion(values, recorded);
  }
  return values.StatusCode == "200" && !IsEmpty(recorded.Validator()) &&
         !(NamesRecordedValidator(values, recorded) && LengthsAgree(values, recorded));
}

bool NamesVersion(const ResponseHead& values, const FileOrigin& recorded) {
  if (values.HeadersCut || values.HeaderTooLong || IsEmpty(recorded.Validator())) return false;
  return NamesRecordedValidator(values, recorded) && LengthAgrees(LengthNamed(values), recorded);
}

int64_t FullLengthOfAnswer(const ResponseHead& values, const FileOrigin& recorded, bool resumed) {
  const int64_t announced = !values.Chunked && values.AnnouncedSize > 0 ? values.AnnouncedSize : -1;
  if (!resumed) return announced;
  if (values.StatusCode == "200") return announced >= 0 ? announced : recorded.Length;
  return values.ContentRangeTotal >= 0 ? values.ContentRangeTotal : recorded.Length;
}

FileOrigin OriginOfAnswer(const ResponseHead& values, const FileOrigin& recorded, bool resumed,
                          const Estring& url) {
  FileOrigin origin;
  origin.Url = url;
  origin.ETag = StrongETag(values);
  origin.LastModified = values.LastModified;
  if (resumed && IsEmpty(origin.ETag)) origin.ETag = recorded.ETag;
  if (resumed && IsEmpty(origin.LastModified)) origin.LastModified = recorded.LastModified;
  origin.Length = FullLengthOfAnswer(values, recorded, resumed);
  return origin;
}

bool BodyIsDue(const ResponseHead& head, bool head_only, const OutputFile& file) {
  if (head_only) return false;
  if (!file.Resuming) return head.StatusCode == "200";
  return ResumedAnswerFits(head, file);
}

bool ResumedAnswerFits(const ResponseHead& head, const OutputFile& file) {
  if (BytesToReadPast(head, file) > 0) return true;
  if (head.StatusCode != "206") return false;
  if (head.HeadersCut) return RangeStartsAt(head, file.ResumeSize);
  return FitsRecordedOrigin(head, file.Origin, file.ResumeSize);
}
