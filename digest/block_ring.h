// BlockRing: a few blocks of memory handed from one thread to another in
// order, so that the thread that reads a file back and the one that digests
// it work at the same time: the digest, which sets the pace, never waits
// for a read.
//
// The producer takes an empty block (Room), fills it and hands it over with
// its count (Submit), and says when no more will come (Close). The consumer
// takes the oldest full block (Next) and gives it back once done (Release).
// Stop, from either side, ends the exchange at once: Room and Next return
// nullptr from then on, whatever still waits.
//
// A producer that finds every block full sleeps until half of them are free
// again, so that a consumer that keeps it waiting wakes it once per half
// ring, not once per block. No one spins.
//
// One producer thread and one consumer thread; Stop may come from a third.
// The object owns its blocks and cannot be copied.
#ifndef TUGLINE_DIGEST_BLOCK_RING_H
#define TUGLINE_DIGEST_BLOCK_RING_H

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

class BlockRing {
 public:
  static constexpr int kBlocks = 4;

  BlockRing() = default;
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  // Takes kBlocks blocks of block_size bytes; false without the memory.
  // Once, before any other call.
  bool Allocate(size_t block_size);
  size_t BlockSize() const { return block_size_; }

  // The producer's side. The block to fill next, of BlockSize() bytes;
  // waits while every block is full. nullptr once stopped.
  char* Room();
  // Hands the block from Room() over with its first count bytes.
  void Submit(size_t count);
  // No block will come after those submitted.
  void Close();

  // The consumer's side. The oldest full block and its count; waits while
  // none is full and the ring is neither closed nor stopped. nullptr once
  // stopped, or closed with every block taken.
  const char* Next(size_t& count);
  // Gives the block from Next() back, empty.
  void Release();

  // Ends the exchange for both sides, waking whichever waits.
  void Stop();

 private:
  char* Block(int index) const { return blocks_.get() + static_cast<size_t>(index) * block_size_; }

  std::unique_ptr<char[]> blocks_;
  size_t block_size_ = 0;

  std::mutex mutex_;
  std::condition_variable producer_wakes_;
  std::condition_variable consumer_wakes_;
  int oldest_ = 0;  // the next block for the consumer
  int full_ = 0;
  size_t counts_[kBlocks] = {};
  bool producer_waits_ = false;
  bool closed_ = false;
  bool stopped_ = false;
};

#endif  // TUGLINE_DIGEST_BLOCK_RING_H
