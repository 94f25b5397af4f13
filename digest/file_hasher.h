// FileHasher: the digest of a file that is being written, computed by
// threads of their own that read the file behind the writer, so that checking
// a download costs little more wall time than the download.
//
// The writer starts the hasher on the file's descriptor, then tells it after
// each write how many bytes the file holds (Advance: an atomic store, and a
// wake-up only when the reader sleeps waiting for bytes). A reader thread
// reads from byte 0 with pread(2) in blocks of kBlockSize through a
// descriptor of its own on the same file, and hands the blocks through a
// BlockRing (block_ring.h) to a digest thread, so that the digest, which is
// the slower of the two, never waits for a read: a prefix that the file held
// before (a resumed download) is hashed while the first new bytes are on
// their way, and the writer's descriptor may be write-only, opened for
// appending, or written with splice(2): every way puts the bytes in the page
// cache, where pread finds them. Finish() waits for the hasher to reach the
// file's final size and gives the digest; Abandon() (or the destructor)
// stops it without one. Either joins the threads.
//
// Codes: 0; those of Digest (digest.h) for OpenSSL; kDigestReadFailed when
// the file cannot be opened or read back; kDigestFileShort when it ends
// before a size the writer gave. The reason is in ErrorText().
//
// One writer thread calls every member. The object owns its threads, its
// descriptor and its blocks, and cannot be copied.
#ifndef TUGLINE_DIGEST_FILE_HASHER_H
#define TUGLINE_DIGEST_FILE_HASHER_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "digest/block_ring.h"
#include "digest/digest.h"
#include "digest/digest_value.h"
#include "text/estring.h"

class FileHasher {
 public:
  // Large enough that a read and a digest step cost little per byte, small
  // enough that the ring stays in the digest thread's cache.
  static constexpr size_t kBlockSize = 256 * 1024;
  // The reader sleeps until this much is waiting past what it read, or the
  // end, so that the writer wakes it seldom.
  static constexpr int64_t kWakeBytes = 1024 * 1024;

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
  static void* RunReader(void* hasher);
  static void* RunDigest(void* hasher);
  // Begins the digest, opens the reader and takes the blocks.
  int Prepare(int descriptor, DigestAlgorithm algorithm);
  int OpenReader(int descriptor);
  int StartThreads();
  // The reader's work: every byte announced, read into the ring until
  // Finish() or Abandon(); its failure, if any, goes to read_failure_ and
  // read_errno_.
  void ReadAll();
  // Reads the next block after read, of at most `available` bytes into the
  // file; false on a failure or a stop.
  bool ReadBlock(int64_t& read, int64_t available);
  // Sleeps until kWakeBytes past read are waiting, the end is announced or
  // a stop is asked for; false when the work is over.
  bool WaitForBytes(int64_t read);
  // The digest thread's work: every block the reader hands over, until the
  // ring ends; its failure, if any, goes to digest_failure_.
  void DigestAll();
  void WakeReader();
  void JoinThreads();
  int Fail(int code, const Estring& reason);

  static constexpr int64_t kNotWaiting = INT64_MAX;

  Digest digest_;
  int reader_ = -1;
  BlockRing ring_;
  pthread_t reader_thread_{};
  pthread_t digest_thread_{};
  bool reader_running_ = false;
  bool digest_running_ = false;
  // The code of a failed Start(), for Finish().
  int start_failure_ = 0;

  // Shared by the writer and the hasher.
  std::atomic<int64_t> available_{0};
  // The size at which an Advance() must wake the sleeping reader.
  std::atomic<int64_t> wake_at_{kNotWaiting};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable reader_wakes_;

  // Written by the reader, read after the join.
  int read_failure_ = 0;
  int read_errno_ = 0;
  // Written by the digest thread, read after the join.
  int64_t hashed_ = 0;
  int digest_failure_ = 0;

  Estring error_text_;
};

#endif  // TUGLINE_DIGEST_FILE_HASHER_H
