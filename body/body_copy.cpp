/*
 * Moves or drops one body block per call; both paths receive through ReceiveBlock into memory from
 * Room, which the next call may overwrite.
 */
#include "body/body_copy.h"

#include <cstddef>
#include <new>

#include "body/body_receive.h"

namespace {

constexpr int32_t kTransferBlockSize = 512 * 1024;

}  // namespace

BlockEnd BodyCopy::MoveBlock(int64_t limit, int64_t& accepted) {
  const Block block = ReceiveBlock(limit);
  if (block.Count <= 0) return BlockEnd::kStreamEnded;
  size_t taken = file_.Write(block.Data, static_cast<size_t>(block.Count));
  // Set before the result is chosen, so a short write still reports the bytes the file took.
  accepted = static_cast<int64_t>(taken);
  return taken < static_cast<size_t>(block.Count) ? BlockEnd::kWriteFailed : BlockEnd::kMoved;
}

BlockEnd BodyCopy::DropBlock(int64_t limit, int64_t& dropped) {
  const Block block = ReceiveBlock(limit);
  if (block.Count <= 0) return BlockEnd::kStreamEnded;
  dropped = block.Count;
  return BlockEnd::kMoved;
}

BodyCopy::Block BodyCopy::ReceiveBlock(int64_t limit) {
  int32_t maximum = server_.BufferedBytes() > 0 ? server_.BufferedBytes() : kTransferBlockSize;
  // The cast loses nothing, as limit is below maximum here: with nothing buffered, a limit of 700
  // lowers 524288 to 700.
  if (limit < maximum) maximum = static_cast<int32_t>(limit);
  char* data = Room(maximum);
  const Received received = ReceiveBody(server_, data, maximum, console_);
  return {data, received.Code != 0 ? 0 : received.Count};
}

char* BodyCopy::Room(int32_t& wanted) {
  // allocated_ records the attempt, not its success, so a failed allocation is not retried for
  // each block.
  if (wanted > NetTcpSocket::kBufferSize && heap_ == nullptr && !allocated_) {
    allocated_ = true;
    heap_.reset(new (std::nothrow) char[kTransferBlockSize]);
  }
  if (wanted > NetTcpSocket::kBufferSize && heap_ != nullptr) {
    if (wanted > kTransferBlockSize) wanted = kTransferBlockSize;
    return heap_.get();
  }
  if (wanted > NetTcpSocket::kBufferSize) wanted = NetTcpSocket::kBufferSize;
  return fallback_;
}
