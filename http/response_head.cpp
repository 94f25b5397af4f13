#include "http/response_head.h"

bool ContentRangeIsWhole(const ResponseHead& head) {
  const int64_t first = head.ContentRangeStart;
  const int64_t last = head.ContentRangeLast;
  if (first < 0 || last < first) return false;
  if (head.ContentRangeTotal >= 0 && last >= head.ContentRangeTotal) return false;
  return !head.HasContentLength || head.DeclaredLength == last - first + 1;
}

bool FewerThanAnnounced(const ResponseHead& head, int64_t written) {
  return written < head.AnnouncedSize;
}

bool HasUnsupportedCoding(const ResponseHead& head) { return head.UnsupportedCoding.Length() > 0; }

int64_t FramedBodyLength(const ResponseHead& head) {
  if (head.Chunked) return -1;
  if (head.DeclaredLength > 0) return head.DeclaredLength;
  if (head.StatusCode == "206" && head.HasContentRange && ContentRangeIsWhole(head)) {
    return head.ContentRangeLast - head.ContentRangeStart + 1;
  }
  return -1;
}

namespace {

// Whether the list (tokens separated by ',') holds token, in any case.
bool ListHolds(const Estring& list, const char* token) {
  const char* at = list.Text();
  for (;;) {
    const char* end = at;
    while (*end != '\0' && *end != ',') ++end;
    if (Estring(at).Left(static_cast<int32_t>(end - at)).Trim() == token) return true;
    if (*end == '\0') return false;
    at = end + 1;
  }
}

}  // namespace

bool LeavesConnectionOpen(const ResponseHead& head, int64_t bytes_read) {
  return ExactlyEqual(head.HttpVersion, "1.1") && !ListHolds(head.Connection, "close") &&
         !head.HeadersCut && !head.HeaderTooLong && head.TransferEncoding.Length() == 0 &&
         head.DeclaredLength >= 0 && bytes_read == head.DeclaredLength;
}
