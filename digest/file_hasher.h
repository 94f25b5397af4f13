// FileHasher: the digest of a file that is being written, computed by a
// thread of its own that reads the file behind the writer, so that checking
// a download costs little more wall time than the download.
//
// The writer starts the hasher on the file's descriptor, then tells it after
// each write how many bytes the file holds (Advance: an atomic store, and a
// wake-up only when the hasher sleeps waiting for bytes). The hasher reads
// from byte 0 with pread(2) in blocks of kBlockSize through a descriptor of
// its own on the same file, so a prefix that the file held before (a resumed
// download) is hashed while the first new bytes are on their way, and the
// writer's descriptor may be write-only, opened for appending, or written
// with splice(2): every way puts the bytes in the page cache, where pread
// finds them. Finish() waits for the hasher to reach the file's final size
// and gives the digest; Abandon() (or the destructor) stops it without one.
// Either joins the thread.
//
// Codes: 0; those of Digest (digest.h) for OpenSSL; kDigestReadFailed when
// the file cannot be opened or read back; kDigestFileShort when it ends
// before a size the writer gave. The reason is in ErrorText().
//
// One writer thread calls every member. The object owns its thread, its
// descriptor and its block, and cannot be copied.
#ifndef TUGLINE_DIGEST_FILE_HASHER_H
#define TUGLINE_DIGEST_FILE_HASHER_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "digest/digest.h"
#include "digest/digest_value.h"
#include "text/estring.h"

class FileHasher {
 public:
  // Large enough that a read and a digest step cost little per byte; the
  // hasher also sleeps until a whole block is waiting, or the end.
  static constexpr size_t kBlockSize = 1024 * 1024;

  FileHasher() = default;
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // Starts hashing the file open on descriptor (which stays the caller's and
  // must stay open until Finish() or Abandon()) with algorithm, from byte 0,
  // with none of its bytes announced yet. No thread runs after a failure.
  // A hasher starts once.
  int Start(int descriptor, DigestAlgorithm algorithm);
  // The file holds bytes_in_file bytes now; a size never shrinks.
  void Advance(int64_t bytes_in_file);
  // The file holds final_size bytes (no fewer than any size given before)
  // and no more will come: waits until they are hashed, sets digest and
  // returns 0, or a code with digest empty. Once per started hasher.
  int Finish(int64_t final_size, DigestValue& digest);
  // Stops the hasher without a digest, at its next block; nothing happens
  // when it does not run.
  void Abandon();

  const Estring& ErrorText() const { return error_text_; }

 private:
  static void* RunThread(void* hasher);
  // Begins the digest, opens the reader and takes the block.
  int Prepare(int descriptor, DigestAlgorithm algorithm);
  int OpenReader(int descriptor);
  int StartThread();
  // The thread's work: hashes every byte announced until Finish() or
  // Abandon(); its failure, if any, goes to failure_ and failure_errno_.
  void Run();
  // Hashes the next block after hashed, of at most `available` bytes
  // into the file; false on a failure.
  bool HashBlock(int64_t& hashed, int64_t available);
  // Sleeps until a block past hashed is waiting, the end is announced or a
  // stop is asked for; false when the work is over.
  bool WaitForBytes(int64_t hashed);
  void WakeHasher();
  void JoinThread();
  int Fail(int code, const Estring& reason);

  static constexpr int64_t kNotWaiting = INT64_MAX;

  Digest digest_;
  int reader_ = -1;
  std::unique_ptr<char[]> block_;
  pthread_t thread_{};
  bool thread_running_ = false;
  // The code of a failed Start(), for Finish().
  int start_failure_ = 0;

  // Shared by the writer and the hasher.
  std::atomic<int64_t> available_{0};
  // The size at which an Advance() must wake the sleeping hasher.
  std::atomic<int64_t> wake_at_{kNotWaiting};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable hasher_wakes_;

  // Written by the hasher, read after the join.
  int64_t hashed_ = 0;
  int failure_ = 0;
  int failure_errno_ = 0;

  Estring error_text_;
};

#endif  // TUGLINE_DIGEST_FILE_HASHER_H
