// The output file of a run: choosing its name, deciding between a fresh
// download and a resumption from the size of an existing file, opening it
// under its lock, writing body blocks to it and closing it.
//
// OutputFile owns the open stream, its record (output_record.h) and the
// committer of its length (length_committer.h), and cannot be copied; if it
// is destroyed while open the stream is closed (nothing is removed then).
// Sizes are 64-bit. A file being resumed brings the origin recorded on it
// (file_origin.h).
//
// A recorded file resumes from its committed length, the bytes known to be
// on disk, not from its size: after a crash its last bytes may be zeros that
// If-Range cannot see. Bytes past the committed length are cut off with
// ftruncate before the request (DropUncommittedBytes), and fetched again,
// rather than written over: so the file is a prefix of the resource at every
// moment, also when the new body ends before it reaches the old end. A file
// without a record, or whose record names no committed length (one of an
// earlier release), resumes from its size as ever.
#ifndef TUGLINE_FILE_OUTPUT_FILE_H
#define TUGLINE_FILE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "file/file_origin.h"
#include "file/length_committer.h"
#include "file/output_record.h"
#include "text/estring.h"

class OutputFile {
 public:
  explicit OutputFile(const RecordCalls& calls = RecordCalls())
      : calls_(calls), committer_(*calls.Sync, calls.Pace) {}
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes count bytes at the end of the file and returns how many the file
  // accepted; fewer than count means a write error (a full disk), after which
  // Failed() is true and every later Write returns 0, so the file holds an
  // exact prefix of what was offered. Nothing is kept in a user-space buffer:
  // every byte counted has been handed to the system.
  size_t Write(const char* data, size_t count);
  // Moves count bytes, which must be waiting in the pipe, from its read end
  // to the end of the file with splice(2), under Write's rules, and returns
  // how many the file accepted. refused tells that the file cannot take
  // bytes from a pipe (the system refuses to splice into it, EINVAL or
  // ENOSYS): the bytes not accepted are then still in the pipe, for Write.
  // A file opened for appending is moved to its end instead, as splice
  // cannot append.
  size_t TakeFromPipe(int pipe_read_end, size_t count, bool& refused);
  bool IsOpen() const { return Stream != nullptr; }
  // A file opened by name keeps the origin of its bytes; a descriptor given
  // (standard output) does not: nothing is resumed from it.
  bool KeepsOrigin() const { return !GivenDescriptor; }
  bool Failed() const { return WriteFailed; }
  // The last open found another run writing the file.
  bool Busy() const { return BusyFile; }
  // The committed length that the record of the file opened claimed beyond
  // the bytes it held, and those bytes; -1 when the record was not wrong.
  int64_t WrongCommitted() const { return wrong_committed_; }
  int64_t FoundSize() const { return found_size_; }
  // After CloseOutputFile with DeferLastSync: the length that the file holds
  // past its committed one, for a CommitBatch to commit; -1 when none.
  int64_t PendingCommit() const { return pending_commit_; }
  // The record of the file last opened went into its record file beside it
  // (its file system refuses user attributes); also after the close.
  bool RecordBeside() const { return record_beside_; }
  // The open stream's descriptor, for its attributes; -1 when closed.
  int Descriptor() const;

  // Once a body's bytes are due: from here on the file's bytes are those of
  // version. Records it, with the bytes in the file so far as committed
  // (after a sync, when there are any), and raises the committed length as
  // the body's bytes go in, to all of them at the close. Nothing for a file
  // that keeps no origin or is not a regular file.
  void KeepRecord(const FileOrigin& version);
  // The file holds its first end bytes, written through another descriptor
  // (the segments of a download). Costs a compare.
  void HeldUpTo(int64_t end) {
    made_empty_ = false;
    committer_.Reached(end);
  }
  // Before any body: syncs the file and records its first end bytes as
  // committed (side files appended to it). False when that failed.
  bool CommitNow(int64_t end);

  Estring OutputName;     // the chosen file name
  bool Resuming = false;  // ResumeSize is above 0: the rest is asked for
  // Its size, or its committed length when recorded: the first byte to
  // request.
  int64_t ResumeSize = 0;
  FileOrigin Origin;  // recorded on the file; read only when Resuming
  // The last sync of the body is left to the caller, who syncs the files of
  // many downloads at once (commit_batch.h).
  bool DeferLastSync = false;

 private:
  friend bool OpenOutputFile(const Estring&, OutputFile&);
  friend bool LeaveOutputFileForBody(const Estring&, OutputFile&);
  friend bool CreateOutputFile(OutputFile&);
  friend bool OpenOutputDescriptor(int, const Estring&, OutputFile&);
  friend bool DropUncommittedBytes(OutputFile&);
  friend bool CloseOutputFile(OutputFile&, int64_t);

  // The state of a file that starts empty, with nothing to resume and no
  // record yet, whatever an earlier open left.
  void StartEmpty();
  // Sets Resuming, ResumeSize and Origin from the size found and the record.
  void ResumeFromRecord();

  // Clears O_APPEND, so that splice accepts the descriptor, after moving to
  // the end, where every byte then lands; false when the flags are out of
  // reach.
  bool PositionForSplice(int fd);

  std::FILE* Stream = nullptr;
  bool CreatedByRun = false;  // no file existed where the name leads
  Estring CreatedFile;        // the file the run created: the name, or a link's target
  bool WriteFailed = false;
  bool PositionedForSplice = false;
  bool GivenDescriptor = false;
  bool BusyFile = false;
  const RecordCalls calls_;
  std::unique_ptr<OutputRecord> record_;  // of a regular file opened by name
  LengthCommitter committer_;
  int64_t found_size_ = 0;  // the size found when opened
  // A committed length beyond the size found, of a record that was wrong;
  // -1 when none.
  int64_t wrong_committed_ = -1;
  int64_t end_ = 0;  // where the next byte goes, once a record is kept
  // Made empty by CreateOutputFile, and nothing written since: its size
  // needs no asking.
  bool made_empty_ = false;
  bool record_beside_ = false;
  int64_t pending_commit_ = -1;
};

// The name of the output file of a download of target_text without "-o":
// the text after its last '/', or all of it without one; "index.html" when
// that leaves nothing (a URL ending in '/'). A name never holds any part of
// a password: when the text after the last '/' reaches into user
// information that has one, the name starts after its '@'.
Estring DerivedOutputName(const Estring& target_text);

// Size of the file the name leads to, or 0 when it cannot be read.
int64_t FileSize(const char* name);

// Chooses file.OutputName (its current value, else DerivedOutputName),
// opens the file and, when it is a regular file, takes its write lock
// (output_lock.h), which stays with the open file until it is closed; then,
// under the lock, opens it for appending ("ab") when it holds bytes, else
// fresh ("wb"), and reads its record. Sets Resuming, ResumeSize and Origin:
// a file with bytes resumes from its committed length, or from its size
// when its record names none, with the Origin recorded; a committed length
// of 0, or one beyond the size (a record that is wrong, WrongCommitted),
// leaves it to be downloaded from the start, with an empty Origin, as a file
// without bytes is. The file is not changed here (DropUncommittedBytes).
// False when another run holds the lock (Busy, for the caller's "Error:
// another download is writing <name>"), the file untouched, or when it
// cannot be opened, for the caller's "Error: unable to create file <name>".
// The file must not be open already.
bool OpenOutputFile(const Estring& target_text, OutputFile& file);

// In place of OpenOutputFile, for a run that makes a file only for a body:
// chooses file.OutputName as OpenOutputFile does and, when nothing is where
// it leads (a dangling link leads to nothing), leaves the file closed, as a
// fresh one with nothing to resume, for OpenOutputFile once a body is due;
// true then. False when something is there, for OpenOutputFile now.
bool LeaveOutputFileForBody(const Estring& target_text, OutputFile& file);

// For a file left for its body (LeaveOutputFileForBody): makes it now, a
// fresh regular file that nothing else had made meanwhile (O_EXCL), under
// its lock, with nothing to resume, in a few system calls, as
// OpenOutputFile would open it. False when something is there now (a
// dangling link too), or it cannot be made, for OpenOutputFile to settle;
// Busy() when another run took the lock of the file just made.
bool CreateOutputFile(OutputFile& file);

// Before the request of a run that may write the body (not -h): cuts the
// file back to ResumeSize when it holds more. False when the cut failed,
// for the caller's "Error: unable to write file <name>".
bool DropUncommittedBytes(OutputFile& file);

// Takes the open descriptor fd (standard output) as a fresh file named name
// for its messages: never resumed, never removed, no origin read or kept.
// The file owns fd from here on, also on failure, which returns false as
// OpenOutputFile does.
bool OpenOutputDescriptor(int fd, const Estring& name, OutputFile& file);

// Closes the file, after the last sync and raise of its committed length
// (KeepRecord). When bytes_written is 0 and the run created the file (it
// did not exist before and is a regular file), removes it again, and its
// record file; for a name that was a dangling link, the file created at its
// target is removed and the link stays. Returns false when the close
// reported a write error.
bool CloseOutputFile(OutputFile& file, int64_t bytes_written);

#endif  // TUGLINE_FILE_OUTPUT_FILE_H
