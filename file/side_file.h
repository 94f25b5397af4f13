// SideFile: a hidden file beside the output file that holds the bytes of
// one segment of a download in several connections until the output file
// reaches them, so that the output file itself stays a prefix of the
// resource at every moment.
//
// The name is ".NAME.tugline-START" in the output file's folder (NAME its
// last path element, START the segment's first byte in decimal;
// beside_names.h), and the file carries its own record: the origin
// attributes of file_origin.h (url, validator, full length, and the count of
// its bytes committed to disk) and "user.tugline.range", "START-LAST", the
// segment's first and last byte. The bytes it holds are those from START on,
// as many as its committed count (as many as its size for a record without
// one, of an earlier release): the bytes past the count are cut off when the
// file is found, and one that holds fewer than its count is removed, as a
// file whose record does not hold together is. The count is raised as the
// output file's committed length is (length_committer.h), after syncs of the
// side file's own bytes.
//
// A SideFile owns its open descriptor and the committer of its count, and
// cannot be copied; Remove() deletes the file, the destructor only closes
// it, after a last sync and raise of its count, so that a cut run leaves it
// for the next one.
#ifndef TUGLINE_FILE_SIDE_FILE_H
#define TUGLINE_FILE_SIDE_FILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "file/file_origin.h"
#include "file/length_committer.h"
#include "file/output_file.h"
#include "text/estring.h"

class SideFile : private CommittedRecord {
 public:
  ~SideFile();
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  // A new, empty side file for the bytes first..last of the version origin
  // names, replacing any file of its name; nullptr when it cannot be made.
  // Where the file system makes unnamed files (O_TMPFILE) it appears under
  // its name only with its record written.
  static std::unique_ptr<SideFile> Create(const Estring& output_name, int64_t first, int64_t last,
                                          const FileOrigin& origin);
  // Every side file of output_name found in its folder, open, with the
  // record it carries; one whose name, record or size does not hold
  // together is removed and not returned.
  static std::vector<std::unique_ptr<SideFile>> FindAll(const Estring& output_name);

  // Moves the segment's end to last (first <= last) in the record.
  void ShortenTo(int64_t last);
  // Writes count bytes at offset within the segment; the count written,
  // fewer on a refusal such as a full disk. Only the owner of the segment
  // writes, one thread at a time.
  int64_t WriteAt(int64_t offset, const char* data, int64_t count);
  // Copies the count bytes from offset from within the segment to the file
  // open on output_fd at output_offset (the descriptor must not be in append
  // mode) with copy_file_range, which shares blocks where the file system
  // can; true when every byte went. It touches nothing but the descriptors,
  // so it may run while the segment's owner writes further bytes.
  bool CopyTo(int output_fd, int64_t from, int64_t count, int64_t output_offset) const;
  // Deletes the file; the object stays open until destroyed.
  void Remove();

  int64_t First() const { return first_; }
  int64_t Last() const { return last_; }
  int64_t Held() const { return held_; }
  bool IsWhole() const { return held_ == last_ - first_ + 1; }
  const FileOrigin& Origin() const { return origin_; }

 private:
  SideFile(int fd, const Estring& path, int64_t first, int64_t last, int64_t held,
           const FileOrigin& origin);
  void Commit(int64_t length) override;

  const int fd_;
  const Estring path_;
  const int64_t first_;
  int64_t last_;
  int64_t held_;
  const FileOrigin origin_;
  LengthCommitter committer_;
};

// Whether two records name the same version: the same url, validator and
// full length, byte for byte (entity tags that differ only in letter case
// are two versions).
bool SameVersion(const FileOrigin& a, const FileOrigin& b);

// Whether the side file is of no use beside an output file of that record
// holding size bytes: it is of another version, or the file holds all of its
// bytes already.
bool IsSpent(const SideFile& side, const FileOrigin& record, int64_t size);

// For an output file that a run left whole: removes every side file of
// output_name that is spent beside the file as it stands (its record and
// size), and its record file (record_file.h). A name that leads to no file
// removes nothing.
void RemoveSpentSideFiles(const Estring& output_name);

// Removes each of sides.
void RemoveSideFiles(const std::vector<std::unique_ptr<SideFile>>& sides);

// Before the first request of a resumed download: the side files that
// continue the output file at its size, of its recorded version, are
// appended to it, committed with it (OutputFile::CommitNow) and only then
// removed; side files of another version, or whose bytes the output file
// already holds, are removed (IsSpent). A fresh download removes every side
// file of its name. Standard output (a descriptor given, see
// OutputFile::KeepsOrigin) has no side files: none is looked for. Returns
// the size the file now resumes from.
int64_t AbsorbSideFiles(OutputFile& file);

#endif  // TUGLINE_FILE_SIDE_FILE_H
