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

std::vector<Estring> ListElements(const Estring& list) {
  std::vector<Estring> elements;
  Estring rest = list;
  for (;;) {
    const int32_t comma = rest.Find(',');
    elements.push_back((comma < 0 ? rest : rest.Left(comma)).Trim());
    if (comma < 0) return elements;
    rest = rest.Mid(static_cast<uint32_t>(comma + 1), 0);
  }
}

namespace {

// Whether the list holds token, in any letter case.
bool ListHolds(const Estring& list, const char* token) {
  for (const Estring& element : ListElements(list)) {
    if (element == token) return true;
  }
  return false;
}

}  // namespace

bool LeavesConnectionOpen(const ResponseHead& head, int64_t bytes_read) {
  return ExactlyEqual(head.HttpVersion, "1.1") && !ListHolds(head.Connection, "close") &&
         !head.HeadersCut && !head.HeaderTooLong && head.TransferEncoding.Length() == 0 &&
         head.DeclaredLength >= 0 && bytes_read == head.DeclaredLength;
}
