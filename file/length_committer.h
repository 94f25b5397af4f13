// LengthCommitter: raises the committed length of a file while a body is
// written into it: the count of its first bytes known to be on disk. After a
// crash or a power cut a file system may keep a file's size while its last
// bytes never reached the disk (they read as zeros), so a resumption trusts
// only the committed length, not the size.
//
// The length is raised only after an fdatasync (data_sync.h) that began once
// those bytes were written, about every 64 MiB or 2 s, whichever comes first
// (SyncPace), and a last time at the end of the body (Finish). In between,
// every 16 MiB, the newest bytes start on their way to disk without a wait,
// so that a sync, the last one above all, finds little left to write. The
// syncs run
// on the process's sync thread (sync_thread.h), one for all files at once,
// so the writer never waits for the disk; all it pays per block is
// Reached(): a store and a compare. The file joins the thread once the body
// is past SyncPace::ThreadAfter bytes, so that a small file costs no thread:
// its end syncs it. A sync that fails raises nothing. Without a thread to be
// had the syncs of 64 MiB run on the writer's thread and those of 2 s are
// left out.
//
// One thread writes and calls Reached; the owner calls Start, Finish and
// Abandon, never while a Reached runs. The object cannot be copied; the
// destructor finishes.
#ifndef TUGLINE_FILE_LENGTH_COMMITTER_H
#define TUGLINE_FILE_LENGTH_COMMITTER_H

#include <atomic>
#include <cstdint>

#include "file/data_sync.h"
#include "file/sync_thread.h"

struct SyncPace {
  int64_t Bytes = int64_t{64} << 20;  // bytes written since the last sync
  int64_t Milliseconds = 2000;        // since the last sync, or the file joined the thread
  // The bytes past the committed ones with which the file joins the sync
  // thread: a body that stays below them is synced by its end alone.
  int64_t ThreadAfter = 64 * 1024;
  // The bytes written since the last sync, or since the newest bytes were
  // last started on their way, that start the newest ones on their way.
  int64_t WritingBytes = int64_t{16} << 20;
};

// Where a committed length is kept: the record of the file.
class CommittedRecord {
 public:
  virtual ~CommittedRecord() = default;
  // Called once a sync covered the first length bytes of the file.
  virtual void Commit(int64_t length) = 0;
};

class LengthCommitter : private SyncedFile {
 public:
  LengthCommitter(DataSync& sync, const SyncPace& pace) : sync_(sync), pace_(pace) {}
  ~LengthCommitter() override { Finish(); }
  LengthCommitter(const LengthCommitter&) = delete;
  LengthCommitter& operator=(const LengthCommitter&) = delete;

  // From here on the file open on fd, whose record (not owned; it outlives
  // the committing) says committed bytes are on disk, grows by the writer's
  // Reached calls. Again after Finish or Abandon, for another body.
  void Start(int fd, int64_t committed, CommittedRecord& record);
  // The file holds its first end bytes. Before Start, and after Finish or
  // Abandon, it does nothing.
  void Reached(int64_t end) {
    end_.store(end, std::memory_order_release);
    if (end >= sync_at_.load(std::memory_order_relaxed)) Due(end);
  }
  // The end of the body: syncs what the last sync left and raises the
  // length to all the file was told to hold, on the calling thread.
  void Finish();
  // The file is removed: nothing more is synced or raised.
  void Abandon();
  // Instead of Finish, for a caller that syncs many files at once later
  // (commit_batch.h): nothing is synced now; returns the length that the
  // file holds past its committed one, to be committed after that sync, or
  // -1 when nothing is left to commit.
  int64_t FinishLater();

 private:
  SyncClock::time_point SyncDue() const override;
  void SyncIfDue(SyncClock::time_point now) override;
  void Due(int64_t end);
  void Leave();
  void SyncUpTo(int64_t end);
  void StartWritingUpTo(int64_t end);

  DataSync& sync_;
  const SyncPace pace_;
  int fd_ = -1;
  CommittedRecord* record_ = nullptr;
  bool started_ = false;  // Start was called, and neither Finish nor Abandon since
  bool joined_ = false;   // the file joined the sync thread, or could not
  bool on_thread_ = false;
  int64_t committed_ = 0;            // what the record says; the syncing side's alone
  int64_t writing_from_ = 0;         // the first byte not yet started on its way; the same
  SyncClock::time_point last_sync_;  // or the joining; the thread's alone once joined
  std::atomic<int64_t> end_{0};
  // The end at which the writer asks for a sync: no end reaches it while
  // nothing is started.
  std::atomic<int64_t> sync_at_{INT64_MAX};
  std::atomic<bool> asked_{false};
};

#endif  // TUGLINE_FILE_LENGTH_COMMITTER_H
