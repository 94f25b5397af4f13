// SegmentedOutput: the output file of a download in segments while several
// connections fill it, so that it stays a valid prefix of the resource at
// every moment.
//
// The rest of the resource is cut into parts, each a byte range with its
// bytes in order. A part's bytes go straight into the output file (in
// place) when they continue it: the part at the file's size, and any part
// once the file holds all that it had; the others go into a side file of
// their own (side_file.h), or, for a part no longer than kAheadSlab while a
// slab of memory is free, into a slab: most bytes of a download in
// segments arrive ahead of the output file's end, and a side file would
// write each of them twice (once into it, once more into the output file),
// where a slab's bytes are written once, in place, when the output file
// reaches them. The slabs are few (Open), so memory stays bounded. A part
// that finds none free when its first bytes come waits for one while the
// output file's end waits for its writing, not for bytes (the download
// cannot end before those writes anyway), else, or after a short while,
// takes a side file as ever. A slab's bytes that the
// output file never reached go into a side file of their own when the run
// ends (LeaveSideFiles), so that a run cut by anything but a kill keeps
// them for the next one. The output file takes every byte that continues
// it as soon as it is there (Grow), not only once a part is whole, so that
// the copies keep pace with the connections instead of waiting for the last
// one. A side file whose bytes are all in the output file is removed at
// once, and closed later by CloseAppended: freeing the blocks of a removed
// file takes a while on some file systems, so the connections close them
// between their segments. A cut run leaves the output file and the side
// files that hold bytes it lacks, for the next run (AbsorbSideFiles).
//
// Threads: every method may be called from any thread. The bytes of one
// part come from one thread at a time, in order; one thread at a time
// grows the output file, and the threads that bring bytes may take turns
// at it (GrowUnlessGrowing), so that the writing at the file's end is
// spread over them instead of falling behind on one.
// The object owns its own descriptor of the output file and the side file
// of every part; it cannot be copied.
#ifndef TUGLINE_FILE_SEGMENTED_OUTPUT_H
#define TUGLINE_FILE_SEGMENTED_OUTPUT_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "file/file_origin.h"
#include "file/output_file.h"
#include "file/side_file.h"

// Why the output file cannot take a download in segments; nullptr when it
// can. Segments are written and side files found by the file's name, and
// standard output has none: the name in its messages may be another file's.
const char* OutputReasonForOneConnection(const OutputFile& file);

// What Place did with bytes of a part.
struct Placed {
  int64_t Count = 0;     // the bytes written, fewer on a refusal such as a full disk
  bool Awaited = false;  // they went into the side file that the output file continues with
};

// What one Grow did.
struct Growth {
  bool Copied = false;  // some side file's bytes went into the output file
  bool Failed = false;  // the output file refused some
};

class SegmentedOutput {
 public:
  // The bytes of a part that a slab of memory holds at most.
  static constexpr int64_t kAheadSlab = 1024 * 1024;

  // The output file opened once more, for writing at any offset, to grow
  // from its size (its resumption's size, else 0) with the bytes of
  // version, with up to ahead_slabs slabs of memory for the parts ahead of
  // it; nullptr when it cannot be opened. The file, which outlives the
  // object, hears of each byte its prefix holds (OutputFile::HeldUpTo), so
  // that its committed length follows.
  static std::unique_ptr<SegmentedOutput> Open(OutputFile& file, const FileOrigin& version,
                                               int ahead_slabs = 0);
  ~SegmentedOutput();
  SegmentedOutput(const SegmentedOutput&) = delete;
  SegmentedOutput& operator=(const SegmentedOutput&) = delete;

  // A part for the bytes first..last, after the parts before it; held, when
  // given, is the side file of an earlier run that holds its first bytes.
  // Returns its number: the parts count from 0 in the order they are added.
  int AddPart(int64_t first, int64_t last, std::unique_ptr<SideFile> held);
  // Before the part's bytes come: unless they go in place, it has a slab or
  // a side file, made now when needed (a part short enough for a slab, when
  // none is free, chooses at its first bytes); false when it cannot be
  // made.
  bool Prepare(int part);
  // The bytes from middle on of part, a part of their own with a side file
  // made now; the new part's number, or -1 when the file cannot be made and
  // nothing changed.
  int Split(int part, int64_t middle);
  // From now on the bytes of part, of which none came yet, go in place: the
  // bytes before it are the output file's or on their way there in place.
  void PutInPlace(int part);

  // Writes count bytes of part, from offset within it, in place, into its
  // slab or into its side file.
  Placed Place(int part, int64_t offset, const char* data, int64_t count);
  // The output file takes every byte that continues it, once no other
  // thread grows it.
  Growth Grow();
  // The same, unless another thread grows it now: nothing then.
  Growth GrowUnlessGrowing();
  int64_t Size() const;
  // The size the output file grows from.
  int64_t Start() const { return start_; }

  // Closes the side files that the output file took so far.
  void CloseAppended();
  // Closes them as they come, until EndGrowth.
  void CloseAppendedUntilGrown();
  // The output file takes no more bytes.
  void EndGrowth();

  // After the run: removes each side file whose bytes are all in the output
  // file, or that holds none, as it is no use to the next one, and writes
  // the bytes of each slab that the output file lacks into a side file.
  void LeaveSideFiles();
  // Before any part's bytes came: removes every side file of the parts.
  void Abandon();

 private:
  struct Part {
    int64_t First = 0;
    int64_t Last = 0;
    int64_t Held = 0;      // bytes from First on that are written
    bool InPlace = false;  // its bytes go straight into the output file
    bool Writing = false;  // a Place into its slab or side file is under way
    std::unique_ptr<SideFile> Side;
    std::unique_ptr<char[]> Slab;  // its bytes from First on, while neither of the above
  };

  SegmentedOutput(int fd, OutputFile& file, const FileOrigin& version, int ahead_slabs);
  // AddPart with the mutex held.
  int AddUnderLock(int64_t first, int64_t last, std::unique_ptr<SideFile> side);
  // The part that holds the byte at offset; nullptr when none does.
  Part* PartAt(int64_t offset);
  // Grow, with grow_mutex_ held.
  Growth GrowAlone();
  int64_t WriteInPlace(const Part& part, int64_t offset, const char* data, int64_t count);
  void Append(Part& part);
  // A side file for the whole part; false when it could not be made.
  bool CreateSide(Part& part);
  // A free slab for the part, when it is short enough and one is left.
  bool TakeSlab(Part& part);
  bool FitsSlab(const Part& part) const;
  // A slab or a side file for a part that has neither yet; false when the
  // side file cannot be made.
  bool ChooseStore(Part& part);
  // Whether the output file's end waits for bytes that are there to be
  // written, rather than for bytes to arrive.
  bool WritingLags();
  void GiveBackSlab(Part& part);
  // The slab's bytes into a side file of their own, for the next run.
  void KeepSlab(Part& part);

  const int fd_;
  OutputFile& file_;
  const Estring name_;
  const FileOrigin version_;
  const int64_t start_;

  std::mutex grow_mutex_;  // held by the one thread that grows the file
  mutable std::mutex mutex_;
  std::condition_variable appended_changed_;
  std::vector<std::unique_ptr<Part>> parts_;
  int64_t size_;  // of the output file: the prefix it holds
  // Side files appended and removed, still open.
  std::vector<std::unique_ptr<SideFile>> appended_;
  bool grown_ = false;  // the output file took the last bytes it will take
  std::vector<std::unique_ptr<char[]>> free_slabs_;
  const int slabs_;  // that may be made at most
  int slabs_left_;   // that may still be made
  std::condition_variable slab_freed_;
};

#endif  // TUGLINE_FILE_SEGMENTED_OUTPUT_H
