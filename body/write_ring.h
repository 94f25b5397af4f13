// WriteRing: a small ring of blocks between the thread that receives a body
// and a thread of its own that writes the blocks to the output file, so that
// the write of one block overlaps the receive (over TLS: the decryption) of
// the next.
//
// The receiving thread takes an empty block (Room), fills it and hands it
// over (Submit); the writer writes the blocks in the order they came, each
// with one OutputFile::Write. Accepted bytes are counted only once the file
// has taken them (TakeAccepted), so whoever shows or follows the written
// bytes sees exactly the file's prefix, in order. After the file refused
// bytes (Failed) the writer writes nothing more and the blocks still waiting
// are dropped: the file holds exactly the accepted bytes.
//
// The writer sleeps until kBatch blocks wait (or it is hurried: Hurry,
// Drain, the end) and then writes every block that waits; a receiver that
// finds every block waiting sleeps until kBatch are free. So each is woken
// once per batch, not once per block: each wake-up costs both threads a
// switch. Every member is called by one receiving thread. Waits for the
// writer (Room while every block waits, Drain) last a batch's writes at
// most; no one spins. The writer takes no signal, so the program's stop
// signals interrupt the receiving thread's waits. The object owns its blocks and its
// thread and cannot be copied; the destructor lets the writer finish every
// block handed over, then joins it.
#ifndef TUGLINE_BODY_WRITE_RING_H
#define TUGLINE_BODY_WRITE_RING_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "file/output_file.h"

class WriteRing {
 public:
  static constexpr int kBlocks = 4;
  // Large blocks cost few wake-ups; four of them keep the peak memory small.
  static constexpr int32_t kBlockSize = 128 * 1024;
  static constexpr int kBatch = kBlocks / 2;

  explicit WriteRing(OutputFile& file) : file_(file) {}
  ~WriteRing();
  WriteRing(const WriteRing&) = delete;
  WriteRing& operator=(const WriteRing&) = delete;

  // Takes the blocks and starts the writer; false, with nothing running,
  // when memory or a thread is not to be had. Once.
  bool Start();
  // The block to fill next, of kBlockSize bytes; waits while every block
  // waits for the writer. nullptr once the file refused bytes.
  char* Room();
  // Hands the block from Room() to the writer with its first count bytes.
  void Submit(int32_t count);
  // The writer writes the blocks that wait, however few, without a wait
  // here: the receiver is about to wait for the network.
  void Hurry();
  // Waits until every block handed over is written (or dropped).
  void Drain();
  // The bytes the file accepted since the last call.
  int64_t TakeAccepted();
  bool Failed();
  // Whether no block waits for the writer.
  bool Idle();

 private:
  static void* RunThread(void* ring);
  void Run();
  // Whether the writer has blocks to write now.
  bool WriterDue() const;
  // Whether the receiver waits for what the writer just did.
  bool ReceiverDue() const;
  // Writes the oldest waiting block unless the file refused bytes before.
  void WriteOldest(std::unique_lock<std::mutex>& lock);
  char* Block(int index) const { return blocks_.get() + static_cast<int64_t>(index) * kBlockSize; }
  void StopWriter();

  OutputFile& file_;
  std::unique_ptr<char[]> blocks_;
  pthread_t thread_{};
  bool running_ = false;

  // Shared with the writer, under mutex_.
  std::mutex mutex_;
  std::condition_variable writer_wakes_;
  std::condition_variable receiver_wakes_;
  int oldest_ = 0;  // the next block to write
  int waiting_ = 0;
  int32_t counts_[kBlocks] = {};
  int64_t accepted_ = 0;
  bool failed_ = false;
  bool hurried_ = false;  // until the writer finds no block waiting
  bool receiver_waits_ = false;
  bool stopping_ = false;

  int64_t reported_ = 0;  // of accepted_, by TakeAccepted
};

#endif  // TUGLINE_BODY_WRITE_RING_H
