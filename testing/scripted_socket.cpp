/*
 * Replays a fixed byte string through the socket's Recv in pieces of chosen sizes, then fails
 * every further read with end_code_.
 */
#include "testing/scripted_socket.h"

#include <algorithm>
#include <cstring>
#include <utility>

ScriptedSocket::ScriptedSocket(std::string bytes, std::vector<size_t> piece_sizes, int end_code)
    : NetTcpSocket(kNoSocket),
      bytes_(std::move(bytes)),
      piece_sizes_(std::move(piece_sizes)),
      end_code_(end_code) {}

int ScriptedSocket::Recv(char* destination, int32_t maximum, int32_t& received) {
  // Bytes already buffered come first, or the stream would be delivered out of order.
  if (BufferPos < BufferCount) return NetTcpSocket::Recv(destination, maximum, received);
  received = 0;
  if (maximum <= 0) return 0;
  ++recv_calls_;
  if (position_ >= bytes_.size()) {
    LastError = end_code_;
    return end_code_;
  }
  if (piece_left_ == 0) {
    piece_left_ =
        piece_sizes_.empty() ? bytes_.size() : piece_sizes_[next_piece_++ % piece_sizes_.size()];
    // At least 1, so no read returns success without data. Sizes {3, 0} with maximum 2 deliver 2,
    // 1, 1, then 2 again.
    piece_left_ = std::max<size_t>(piece_left_, 1);
  }
  size_t count = std::min({piece_left_, static_cast<size_t>(maximum), bytes_.size() - position_});
  std::memcpy(destination, bytes_.data() + position_, count);
  position_ += count;
  piece_left_ -= count;
  received = static_cast<int32_t>(count);
  return 0;
}
