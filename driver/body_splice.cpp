#include "driver/body_splice.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "driver/body_receive.h"

namespace {

// Each receive moves up to the pipe's capacity. Measured on the loopback, a
// pipe of 1 MiB moves a GiB in about 0.6 of the time of the default 64 KiB.
constexpr int kPipeSize = 1024 * 1024;
// The pipe costs four system calls to set up and close; a shorter rest goes
// faster through Recv.
constexpr int64_t kWorthwhileBytes = 64 * 1024;
constexpr size_t kDrainBlockSize = 16 * 1024;

// The pipe of one body; owns both ends.
class BodyPipe {
 public:
  BodyPipe() {
    if (pipe2(ends_, O_CLOEXEC) != 0) return;
    // A pipe of the default size serves too, only with more calls.
    fcntl(ends_[1], F_SETPIPE_SZ, kPipeSize);
    capacity_ = fcntl(ends_[1], F_GETPIPE_SZ);
  }
  ~BodyPipe() {
    if (ends_[0] < 0) return;
    close(ends_[0]);
    close(ends_[1]);
  }
  BodyPipe(const BodyPipe&) = delete;
  BodyPipe& operator=(const BodyPipe&) = delete;

  bool IsOpen() const { return ends_[0] >= 0 && capacity_ > 0; }
  int ReadEnd() const { return ends_[0]; }
  int WriteEnd() const { return ends_[1]; }
  int32_t Capacity() const { return capacity_; }

 private:
  int ends_[2] = {-1, -1};
  int32_t capacity_ = 0;
};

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

SpliceEnd SpliceBody(NetTcpSocket& server, OutputFile& file, ProgressDisplay& progress,
                     int64_t& bytes_written, StopToken stop) {
  BodyPipe pipe;
  if (!pipe.IsOpen()) return SpliceEnd::kRefused;
  for (;;) {
    if (stop.Requested()) return SpliceEnd::kStopped;
    int32_t received = 0;
    int code =
        ReceiveBodyIntoPipe(server, pipe.WriteEnd(), pipe.Capacity(), received, progress.Console());
    if (code == NetTcpSocket::kSpliceRefused) return SpliceEnd::kRefused;
    // A stop signal shuts the socket down: that end is not the server's.
    if (code != 0 || received <= 0) {
      return stop.Requested() ? SpliceEnd::kStopped : SpliceEnd::kStreamEnded;
    }
    size_t count = static_cast<size_t>(received);
    bool refused = false;
    size_t accepted = file.TakeFromPipe(pipe.ReadEnd(), count, refused);
    if (refused) accepted += WriteFromPipe(pipe.ReadEnd(), count - accepted, file);
    int64_t before = bytes_written;
    bytes_written += static_cast<int64_t>(accepted);
    progress.ShowBetween(before, bytes_written);
    if (file.Failed()) return SpliceEnd::kWriteFailed;
    if (refused) return SpliceEnd::kRefused;
  }
}
