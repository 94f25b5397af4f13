#include "body/write_ring.h"

#include <cstddef>
#include <new>

#include "net/quiet_thread.h"

WriteRing::~WriteRing() { StopWriter(); }

bool WriteRing::Start() {
  blocks_.reset(new (std::nothrow) char[static_cast<size_t>(kBlocks) * kBlockSize]);
  if (blocks_ == nullptr) return false;
  // The writer takes no signal: the stop signals must reach the receiver,
  // whose waits they interrupt.
  running_ = StartQuietThread(thread_, RunThread, this) == 0;
  if (!running_) blocks_.reset();
  return running_;
}

char* WriteRing::Room() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (waiting_ == kBlocks && !failed_) {
    receiver_waits_ = true;
    receiver_wakes_.wait(lock, [this] { return waiting_ <= kBlocks - kBatch || failed_; });
    receiver_waits_ = false;
  }
  if (failed_) return nullptr;
  return Block((oldest_ + waiting_) % kBlocks);
}

void WriteRing::Submit(int32_t count) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_[(oldest_ + waiting_) % kBlocks] = count;
    ++waiting_;
    wake = WriterDue();
  }
  if (wake) writer_wakes_.notify_one();
}

void WriteRing::Hurry() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_ == 0) return;
    hurried_ = true;
  }
  writer_wakes_.notify_one();
}

void WriteRing::Drain() {
  Hurry();
  std::unique_lock<std::mutex> lock(mutex_);
  receiver_waits_ = true;
  receiver_wakes_.wait(lock, [this] { return waiting_ == 0; });
  receiver_waits_ = false;
}

int64_t WriteRing::TakeAccepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t fresh = accepted_ - reported_;
  reported_ = accepted_;
  return fresh;
}

bool WriteRing::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool WriteRing::Idle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_ == 0;
}

void* WriteRing::RunThread(void* ring) {
  static_cast<WriteRing*>(ring)->Run();
  return nullptr;
}

bool WriteRing::WriterDue() const {
  return waiting_ >= kBatch || (waiting_ > 0 && (hurried_ || stopping_));
}

// The receiver waits for a batch of free blocks (Room), or for all of them
// (Drain): it is woken when either is there, not at every block.
bool WriteRing::ReceiverDue() const {
  return receiver_waits_ && (waiting_ == kBlocks - kBatch || waiting_ == 0 || failed_);
}

void WriteRing::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writer_wakes_.wait(lock, [this] { return WriterDue() || stopping_; });
    if (waiting_ == 0) return;
    while (waiting_ > 0) {
      WriteOldest(lock);
      if (ReceiverDue()) receiver_wakes_.notify_one();
    }
    hurried_ = false;
  }
}

// The write runs without the lock: the receiver fills the other blocks
// meanwhile, and the block being written is not its to touch.
void WriteRing::WriteOldest(std::unique_lock<std::mutex>& lock) {
  const char* data = Block(oldest_);
  size_t count = static_cast<size_t>(counts_[oldest_]);
  if (!failed_) {
    lock.unlock();
    size_t taken = file_.Write(data, count);
    lock.lock();
    accepted_ += static_cast<int64_t>(taken);
    failed_ = taken < count;
  }
  // Freed only after the write, so Room, Drain and Idle count a block being written as waiting.
  oldest_ = (oldest_ + 1) % kBlocks;
  --waiting_;
}

void WriteRing::StopWriter() {
  if (!running_) return;
  {
    // Set under the lock, or the writer could miss the wake between its check and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  writer_wakes_.notify_one();
  pthread_join(thread_, nullptr);
  running_ = false;
}
