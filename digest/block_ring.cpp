/*
 * The full blocks are the full_ slots from oldest_ on, counted round the ring, so both sides find
 * their block from these two numbers under one mutex. The bytes themselves are written and read
 * without the lock, since a block belongs to one side until Submit or Release moves the count.
 */
#include "digest/block_ring.h"

#include <new>

bool BlockRing::Allocate(size_t block_size) {
  blocks_.reset(new (std::nothrow) char[block_size * kBlocks]);
  block_size_ = blocks_ != nullptr ? block_size : 0;
  return blocks_ != nullptr;
}

char* BlockRing::Room() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (full_ == kBlocks && !stopped_) {
    producer_waits_ = true;
    producer_wakes_.wait(lock, [this] { return full_ <= kBlocks / 2 || stopped_; });
    producer_waits_ = false;
  }
  if (stopped_) return nullptr;
  return Block((oldest_ + full_) % kBlocks);
}

void BlockRing::Submit(size_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_[(oldest_ + full_) % kBlocks] = count;
    ++full_;
  }
  consumer_wakes_.notify_one();
}

void BlockRing::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  consumer_wakes_.notify_one();
}

const char* BlockRing::Next(size_t& count) {
  std::unique_lock<std::mutex> lock(mutex_);
  consumer_wakes_.wait(lock, [this] { return full_ > 0 || closed_ || stopped_; });
  // After Close, blocks still full are handed out first; after Stop they are dropped.
  if (stopped_ || full_ == 0) return nullptr;
  count = counts_[oldest_];
  return Block(oldest_);
}

void BlockRing::Release() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    oldest_ = (oldest_ + 1) % kBlocks;
    --full_;
    // The count falls by one per call, so it meets 2 once on its way down from 4, which gives one
    // wake.
    wake = producer_waits_ && full_ == kBlocks / 2;
  }
  if (wake) producer_wakes_.notify_one();
}

void BlockRing::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  producer_wakes_.notify_one();
  consumer_wakes_.notify_one();
}
