// Extended attributes in tests: reading and setting them by path, whether a
// folder's file system keeps user attributes at all, and attribute calls
// that refuse, for the program's seam (file/file_origin.h).
//
// Tests that depend on attributes ask UserAttributesWork() for their folder
// first; without them such a test is skipped, and under CI (environment
// CI=true) it fails instead, as the tests against nginx do.
#ifndef TUGLINE_TESTING_FILE_ATTRIBUTES_H
#define TUGLINE_TESTING_FILE_ATTRIBUTES_H

#include <cerrno>
#include <string>
#include <vector>

#include "file/file_origin.h"

// The value of the attribute, "" when the file has none of that name.
std::string Attribute(const std::string& path, const std::string& name);
bool HasAttribute(const std::string& path, const std::string& name);
// False when the file system refused it.
bool SetAttribute(const std::string& path, const std::string& name, const std::string& value);
// The names of the file's attributes in the user namespace, sorted.
std::vector<std::string> UserAttributeNames(const std::string& path);

// Whether a file in dir can carry a user attribute (tried on a probe file).
bool UserAttributesWork(const std::string& dir);

// The attribute calls of a file system without user attributes (a ramfs,
// vfat): each one fails with ENOTSUP.
class RefusedAttributes : public FileAttributes {
 public:
  AttributeRead Get(int, const char*, char*, size_t) override { return {ENOTSUP, 0}; }
  int Set(int, const char*, const char*, size_t) override { return ENOTSUP; }
  int Remove(int, const char*) override { return ENOTSUP; }
};

// A recorded file cut by hand (truncate, or new bytes written over it) as a
// cut run leaves it: its record, when it names a committed length, names all
// the bytes it now holds, as if its last sync had covered them. A file whose
// record names none is left alone. False when the length could not be set.
bool CommitAllItHolds(const std::string& path);

#endif  // TUGLINE_TESTING_FILE_ATTRIBUTES_H
