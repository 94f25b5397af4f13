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
#include <string>
#include <unordered_set>
#include <vector>

#include "file/file_origin.h"
#include "file/length_committer.h"
#include "file/output_file.h"
#include "text/estring.h"

// The record a side file carries: its segment's first and last byte, and
// the version whose bytes it holds.
struct SideRecord {
  int64_t First = 0;
  int64_t Last = 0;
  FileOrigin Origin;
};

class SideFile : private CommittedRecord {
 public:
  ~SideFile();
  SideFile(const SideFile&) = delete;
  SideFile& operator=(const SideFile&) = delete;

  // A new, empty side file of output_name for the segment and version of
  // record, replacing any file of its name; nullptr when it cannot be made.
  // Where the file system makes unnamed files (O_TMPFILE) it appears under
  // its name only with its record written.
  static std::unique_ptr<SideFile> Create(const Estring& output_name, const SideRecord& record);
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

  int64_t First() const { return record_.First; }
  int64_t Last() const { return record_.Last; }
  int64_t Held() const { return held_; }
  bool IsWhole() const { return held_ == record_.Last - record_.First + 1; }
  const FileOrigin& Origin() const { return record_.Origin; }

 private:
  // held: the bytes the file holds already.
  SideFile(int fd, const Estring& path, const SideRecord& record, int64_t held);
  void Commit(int64_t length) override;

  const int fd_;
  const Estring path_;
  SideRecord record_;  // only its Last changes (ShortenTo)
  int64_t held_;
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

// The output files that would count a file at path as one of their side
// files, as FindAll finds them: for "FOLDER/.NAME.tugline-REST", the file
// "FOLDER/NAME", for every ".tugline-" after a NAME of one byte or more (any
// REST: FindAll takes up, or removes, every file of that form). Empty for a
// path of any other form.
std::vector<Estring> SideFileOwners(const Estring& path);

// The output files that have a side file now in one of folders (FoldersOf,
// beside_names.h), each folder read once: a run of many downloads into one
// folder asks this once, and a download whose name is not among them looks
// for none, instead of reading the folder again for each.
std::unordered_set<std::string> OwnersWithSideFiles(const std::vector<std::string>& folders);

// Removes each of sides.
void RemoveSideFiles(const std::vector<std::unique_ptr<SideFile>>& sides);

// What the take-up of the side files before a download left.
struct AbsorbedSideFiles {
  int64_t ResumeSize = 0;  // the size the file now resumes from
  // The side files still of use, open, for the segments: of the file's
  // recorded version, holding bytes past ResumeSize.
  std::vector<std::unique_ptr<SideFile>> Kept;
};

// Before the first request of a resumed download: the side files that
// continue the output file at its size, of its recorded version, are
// appended to it, committed with it (OutputFile::CommitNow) and only then
// removed; side files of another version, or whose bytes
// the output file already holds, are removed (IsSpent). A fresh download
// removes every side file of its name. Standard output (a descriptor given,
// see OutputFile::KeepsOrigin) has no side files: none is looked for. The
// folder is read once: the side files kept are handed on, not looked for
// again.
AbsorbedSideFiles AbsorbSideFiles(OutputFile& file);

#endif  // TUGLINE_FILE_SIDE_FILE_H
