#include "file/file_origin.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "text/ascii.h"
#include "text/escape.h"

namespace {

constexpr char kUrlName[] = "user.xdg.origin.url";
constexpr char kETagName[] = "user.tugline.etag";
constexpr char kLastModifiedName[] = "user.tugline.last_modified";
constexpr char kLengthName[] = "user.tugline.length";
constexpr char kCommittedName[] = "user.tugline.committed";

// Validators and lengths are short; a longer value is no value of ours and
// would only make a request line long.
constexpr size_t kMaxValueSize = 1024;
// int64_t holds every count of up to 18 digits.
constexpr uint32_t kMaxLengthDigits = 18;

class SystemAttributes : public FileAttributes {
 public:
  AttributeRead Get(int fd, const char* name, char* value, size_t capacity) override {
    ssize_t read = fgetxattr(fd, name, value, capacity);
    if (read < 0) return {errno, 0};
    return {0, static_cast<size_t>(read)};
  }
  int Set(int fd, const char* name, const char* value, size_t size) override {
    return fsetxattr(fd, name, value, size, 0) == 0 ? 0 : errno;
  }
  int Remove(int fd, const char* name) override { return fremovexattr(fd, name) == 0 ? 0 : errno; }
};

// A file that cannot carry our attributes; nothing is tried on it.
bool IsRegularFile(int fd) {
  struct stat info;
  return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsRefusal(int error) { return error == ENOTSUP || error == EPERM; }

// The attribute's text; empty when it is missing, too long, or holds a
// zero byte or another control byte.
Estring ReadText(int fd, const char* name, FileAttributes& attributes) {
  char value[kMaxValueSize + 1];
  const AttributeRead read = attributes.Get(fd, name, value, kMaxValueSize);
  if (read.Error != 0 || read.Size > kMaxValueSize) return "";
  if (std::memchr(value, '\0', read.Size) != nullptr) return "";
  value[read.Size] = '\0';
  Estring text(value);
  return HoldsNoControlByte(text) ? text : Estring("");
}

// Plain decimal digits, as RecordFileOrigin writes them; -1 otherwise.
int64_t ParseLength(const Estring& text) {
  uint32_t digits = text.Length();
  if (digits == 0 || digits > kMaxLengthDigits) return -1;
  int64_t value = 0;
  for (uint32_t i = 0; i < digits; ++i) {
    if (!IsAsciiDigit(text[static_cast<int32_t>(i)])) return -1;
    value = value * 10 + (text[static_cast<int32_t>(i)] - '0');
  }
  return value;
}

// The decimal digits of a count; empty for -1, which is no count.
Estring NumberText(int64_t count) { return count >= 0 ? Estring::FromNumber(count) : Estring(""); }

// Sets the attribute to value, or removes it when value is empty or could
// not be set (an older value must not stay behind). False when the file
// system refuses attributes altogether.
bool Keep(int fd, const char* name, const Estring& value, FileAttributes& attributes) {
  int error = ENODATA;
  if (value.Length() > 0) {
    error = attributes.Set(fd, name, value.Text(), value.Length());
    if (error == 0) return true;
    if (IsRefusal(error)) return false;
  }
  error = attributes.Remove(fd, name);
  return !IsRefusal(error);
}

}  // namespace

FileAttributes& SystemFileAttributes() {
  static SystemAttributes system;
  return system;
}

FileOrigin ReadFileOrigin(int fd, FileAttributes& attributes) {
  FileOrigin origin;
  if (!IsRegularFile(fd)) return origin;
  origin.Url = ReadText(fd, kUrlName, attributes);
  origin.ETag = ReadText(fd, kETagName, attributes);
  if (!IsStrongEntityTag(origin.ETag)) origin.ETag = "";
  origin.LastModified = ReadText(fd, kLastModifiedName, attributes);
  origin.Length = ParseLength(ReadText(fd, kLengthName, attributes));
  origin.Committed = ParseLength(ReadText(fd, kCommittedName, attributes));
  return origin;
}

bool RecordFileOrigin(int fd, const FileOrigin& origin, FileAttributes& attributes) {
  return !IsRegularFile(fd) || RecordRegularFileOrigin(fd, origin, attributes);
}

bool RecordRegularFileOrigin(int fd, const FileOrigin& origin, FileAttributes& attributes) {
  // The committed length first, which never names more than the file holds
  // of any version; then the validator: it is what keeps a later resume
  // safe.
  return Keep(fd, kCommittedName, NumberText(origin.Committed), attributes) &&
         Keep(fd, kETagName, origin.ETag, attributes) &&
         Keep(fd, kLastModifiedName, origin.LastModified, attributes) &&
         Keep(fd, kLengthName, NumberText(origin.Length), attributes) &&
         Keep(fd, kUrlName, origin.Url, attributes);
}

int64_t ReadCommittedLength(int fd, FileAttributes& attributes) {
  return ParseLength(ReadText(fd, kCommittedName, attributes));
}

bool RecordCommittedLength(int fd, int64_t committed, FileAttributes& attributes) {
  const Estring text = NumberText(committed);
  return attributes.Set(fd, kCommittedName, text.Text(), text.Length()) == 0;
}

bool RefusesUserAttributes(int fd, FileAttributes& attributes) {
  if (!IsRegularFile(fd)) return false;
  char value[1];
  return attributes.Get(fd, kUrlName, value, 0).Error == ENOTSUP;
}

bool HoldsNoControlByte(const Estring& text) { return !HoldsAnyOf(text, IsAsciiControl); }

bool IsStrongEntityTag(const Estring& tag) {
  uint32_t length = tag.Length();
  if (length < 2 || tag[0] != '"' || tag[static_cast<int32_t>(length - 1)] != '"') return false;
  const char* inner = tag.Text() + 1;
  const char* quote = std::strchr(inner, '"');
  return quote == tag.Text() + length - 1;
}
