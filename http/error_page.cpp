/*
 * Reads a page of known length off a live connection, then plays it back from memory as a stream
 * that ends as a closed one, or with the failure's code when the page was cut short.
 */
#include "http/error_page.h"

#include <algorithm>
#include <cstring>

#include "net/socket_codes.h"

// Call only once CanHoldPage has agreed: the declared length sizes the buffer here without another
// check.
HeldPage::HeldPage(NetTcpSocket& server, const ResponseHead& head)
    : NetTcpSocket(kNoSocket), end_code_(kPeerClosed) {
  bytes_.resize(static_cast<size_t>(head.DeclaredLength));
  int32_t received = 0;
  const int code = server.RecvFull(&bytes_[0], static_cast<int32_t>(bytes_.size()), received);
  // Drops the unfilled rest, so a page cut short plays back only the bytes that arrived.
  bytes_.resize(static_cast<size_t>(received));
  whole_ = code == 0;
  if (code != 0) end_code_ = code;
}

int HeldPage::Recv(char* destination, int32_t maximum, int32_t& received) {
  received = 0;
  if (maximum <= 0) return 0;
  if (position_ == bytes_.size()) return LastError = end_code_;
  const size_t count = std::min(static_cast<size_t>(maximum), bytes_.size() - position_);
  std::memcpy(destination, bytes_.data() + position_, count);
  position_ += count;
  received = static_cast<int32_t>(count);
  return 0;
}

bool CanHoldPage(const ResponseHead& head, bool head_only) {
  const Estring& status = head.StatusCode;
  if (head_only || status.Length() != 3 || status[0] == '1' || status == "204" || status == "304") {
    return false;
  }
  return head.DeclaredLength <= HeldPage::kMostBytes &&
         LeavesConnectionOpen(head, head.DeclaredLength);
}
