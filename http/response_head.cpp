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
