// FileOrigin: where the bytes of an output file came from, kept with the file
// as extended attributes, so that a later run resumes it only from the same
// version of the resource.
//
// The attributes, all in the user namespace:
//   user.xdg.origin.url          the URL, without user information (so never
//                                a password); the freedesktop.org name that
//                                file managers and other tools read
//   user.tugline.etag            the strong entity tag of the answer
//   user.tugline.last_modified   its Last-Modified date
//   user.tugline.length          the full length of the resource, in decimal
//   user.tugline.committed       how many of the file's first bytes are known
//                                to be on disk, in decimal
//                                (length_committer.h)
//
// Attributes are a help, never a condition: a file system or a file that
// refuses them (ENOTSUP, EPERM, a file that is not a regular file) gives an
// empty record on reading and keeps nothing on writing, and neither says so;
// the output file keeps its record beside it instead where the file system
// refuses user attributes (output_record.h).
// A value read back goes into a request line, so it is held to the rules of
// a value from a server: no control byte, and an entity tag must be a strong
// one; anything else reads as absent.
//
// Every attribute call goes through a FileAttributes; the system's is the
// default, and a test can put one that refuses in its place.
#ifndef TUGLINE_FILE_FILE_ORIGIN_H
#define TUGLINE_FILE_FILE_ORIGIN_H

#include <cstddef>
#include <cstdint>

#include "text/estring.h"

struct FileOrigin {
  Estring Url;           // empty when unknown
  Estring ETag;          // a strong entity tag with its quotes, or empty
  Estring LastModified;  // the date as the server wrote it, or empty
  int64_t Length = -1;   // the full length; -1 when unknown
  // The bytes known to be on disk; -1 when not recorded (a record of an
  // earlier release of the program).
  int64_t Committed = -1;

  // What a resumed request names in If-Range: the entity tag, else the
  // date; empty when the file carries neither.
  const Estring& Validator() const { return ETag.Length() > 0 ? ETag : LastModified; }
  // No field recorded: a file that another program wrote, or one on a file
  // system that keeps no attributes.
  bool IsEmpty() const {
    return Url.Length() == 0 && ETag.Length() == 0 && LastModified.Length() == 0 && Length < 0 &&
           Committed < 0;
  }
};

// What a read of an attribute came to: 0 or the errno value of its failure,
// and the count of bytes it read (0 after a failure).
struct AttributeRead {
  int Error = 0;
  size_t Size = 0;
};

// The extended-attribute calls on an open descriptor. Each returns 0 or the
// errno value of its failure (ENODATA for a missing attribute); Get with the
// count it read.
class FileAttributes {
 public:
  virtual ~FileAttributes() = default;
  // Reads at most capacity bytes into value.
  virtual AttributeRead Get(int fd, const char* name, char* value, size_t capacity) = 0;
  virtual int Set(int fd, const char* name, const char* value, size_t size) = 0;
  virtual int Remove(int fd, const char* name) = 0;
};

// fgetxattr, fsetxattr and fremovexattr.
FileAttributes& SystemFileAttributes();

// The record of the file open on fd; empty fields for whatever is missing,
// refused or not acceptable.
FileOrigin ReadFileOrigin(int fd, FileAttributes& attributes = SystemFileAttributes());

// Makes the record of the file open on fd say exactly origin: attributes
// for the fields that hold a value, none for the empty ones, so that a value
// of an earlier version never outlives a new one. Stops at the first call
// that the file system refuses, and then returns false.
bool RecordFileOrigin(int fd, const FileOrigin& origin,
                      FileAttributes& attributes = SystemFileAttributes());

// The committed length alone of the regular file open on fd, in one call;
// -1 when it is missing, refused or not acceptable.
int64_t ReadCommittedLength(int fd, FileAttributes& attributes = SystemFileAttributes());

// The same for the descriptor of a regular file (an output file's record,
// output_record.h): nothing is asked of the descriptor first.
bool RecordRegularFileOrigin(int fd, const FileOrigin& origin, FileAttributes& attributes);

// Sets the committed length alone; false when it could not be set.
bool RecordCommittedLength(int fd, int64_t committed,
                           FileAttributes& attributes = SystemFileAttributes());

// Whether the file system of the regular file open on fd refuses user
// attributes altogether (ENOTSUP): a ramfs, vfat, some NFS.
bool RefusesUserAttributes(int fd, FileAttributes& attributes = SystemFileAttributes());

// No byte below 0x20 and no 0x7F: text that may go into a request line.
bool HoldsNoControlByte(const Estring& text);

// A quoted entity tag that is not weak ("W/" in front): "xyz".
bool IsStrongEntityTag(const Estring& tag);

#endif  // TUGLINE_FILE_FILE_ORIGIN_H
