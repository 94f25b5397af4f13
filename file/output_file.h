// The output file of a run: choosing its name, deciding between a fresh
// download and a resumption from the size of an existing file, opening it
// under its lock, writing body blocks to it and closing it.
//
// OutputFile owns the open stream and cannot be copied; if it is destroyed
// while open the stream is closed (nothing is removed then). Sizes are 64-bit.
// A file being resumed brings the origin recorded on it (file_origin.h).
#ifndef TUGLINE_FILE_OUTPUT_FILE_H
#define TUGLINE_FILE_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "file/file_origin.h"
#include "text/estring.h"

class OutputFile {
 public:
  OutputFile() = default;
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
  // The open stream's descriptor, for its attributes; -1 when closed.
  int Descriptor() const;

  Estring OutputName;      // the chosen file name
  bool Resuming = false;   // the file existed with a size above 0
  int64_t ResumeSize = 0;  // its size: the first byte to request
  FileOrigin Origin;       // recorded on the file; read only when Resuming

 private:
  friend bool OpenOutputFile(const Estring&, OutputFile&);
  friend bool OpenOutputDescriptor(int, const Estring&, OutputFile&);
  friend bool CloseOutputFile(OutputFile&, int64_t);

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
};

// The name of the output file of a download of target_text without "-o":
// the text after its last '/', or all of it without one; "index.html" when
// that leaves nothing (a URL ending in '/'). A name never holds any part of
// a password: when the text after the last '/' reaches into user
// information that has one, the name starts after its '@'.
Estring DerivedOutputName(const Estring& target_text);

// Chooses file.OutputName (its current value, else DerivedOutputName),
// opens the file and, when it is a regular file, takes its write lock
// (output_lock.h), which stays with the open file until it is closed; then
// sets Resuming and ResumeSize from the file's size under the lock, opens
// it for appending ("ab") or fresh ("wb": emptied, but only under the lock)
// and, when resuming, reads its recorded Origin (else Origin is empty).
// False when another run holds the lock (Busy, for the caller's "Error:
// another download is writing <name>"), the file untouched, or when it
// cannot be opened, for the caller's "Error: unable to create file <name>".
// The file must not be open already.
bool OpenOutputFile(const Estring& target_text, OutputFile& file);

// Takes the open descriptor fd (standard output) as a fresh file named name
// for its messages: never resumed, never removed, no origin read or kept.
// The file owns fd from here on, also on failure, which returns false as
// OpenOutputFile does.
bool OpenOutputDescriptor(int fd, const Estring& name, OutputFile& file);

// Closes the file. When bytes_written is 0 and the run created the file (it
// did not exist before and is a regular file), removes it again; for a name
// that was a dangling link, the file created at its target is removed and
// the link stays. Returns
// false when the close reported a write error.
bool CloseOutputFile(OutputFile& file, int64_t bytes_written);

#endif  // TUGLINE_FILE_OUTPUT_FILE_H
