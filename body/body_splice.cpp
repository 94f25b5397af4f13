#include "body/body_splice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "body/body_receive.h"

namespace {

// Each receive moves up to the pipe's capacity. Measured on the loopback, a
// pipe of 1 MiB moves a GiB in about 0.6 of the time of the default 64 KiB.
constexpr int kPipeSize = 1024 * 1024;
// The pipe costs four system calls to set up and close; a shorter rest goes
// faster through Recv.
constexpr int64_t kWorthwhileBytes = 64 * 1024;
constexpr size_t kDrainBlockSize = 16 * 1024;

// Hands count bytes waiting in the pipe to the file's Write; returns how many
// the file accepted.
size_t WriteFromPipe(int pipe_read_end, size_t count, OutputFile& file) {
  char block[kDrainBlockSize];
  size_t accepted = 0;
  while (accepted < count) {
    ssize_t got = read(pipe_read_end, block, std::min(count - accepted, sizeof block));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t written = file.Write(block, static_cast<size_t>(got));
    accepted += written;
    if (written < static_cast<size_t>(got)) break;
  }
  return accepted;
}

}  // namespace

bool SpliceIsWorthwhile(const NetTcpSocket& server, int64_t announced_size, int64_t bytes_written) {
  if (server.BufferedBytes() > 0 || !server.HandleCarriesPlainStream()) return false;
  return announced_size == 0 || announced_size - bytes_written >= kWorthwhileBytes;
}

BodyPipe::BodyPipe() {
  if (pipe2(ends_, O_CLOEXEC) != 0) return;
  // A pipe of the default size serves too, only with more calls.
  fcntl(ends_[1], F_SETPIPE_SZ, kPipeSize);
  capacity_ = fcntl(ends_[1], F_GETPIPE_SZ);
}

BodyPipe::~BodyPipe() {
  if (ends_[0] < 0) return;
  close(ends_[0]);
  close(ends_[1]);
}

BlockEnd BodySplice::MoveBlock(int64_t limit, int64_t& accepted) {
  if (refused_ || !pipe_.IsOpen()) return BlockEnd::kRefused;
  int32_t maximum = limit < pipe_.Capacity() ? static_cast<int32_t>(limit) : pipe_.Capacity();
  const Received received = ReceiveBodyIntoPipe(server_, pipe_.WriteEnd(), maximum, console_);
  if (received.Code == NetTcpSocket::kSpliceRefused) return BlockEnd::kRefused;
  if (received.Code != 0 || received.Count <= 0) return BlockEnd::kStreamEnded;
  size_t count = static_cast<size_t>(received.Count);
  size_t taken = file_.TakeFromPipe(pipe_.ReadEnd(), count, refused_);
  if (refused_) taken += WriteFromPipe(pipe_.ReadEnd(), count - taken, file_);
  accepted = static_cast<int64_t>(taken);
  return file_.Failed() ? BlockEnd::kWriteFailed : BlockEnd::kMoved;
}
