/*
 * Reads, sets and lists extended attributes by path through the system's xattr calls. Reads ask
 * for the size first and fetch the bytes second, and trust the second call's count. The probe and
 * the commit helper are built on these reads and writes.
 */
#include "testing/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "testing/temp_dir.h"

std::string Attribute(const std::string& path, const std::string& name) {
  ssize_t size = getxattr(path.c_str(), name.c_str(), nullptr, 0);
  if (size <= 0) return "";
  std::string value(static_cast<size_t>(size), '\0');
  size = getxattr(path.c_str(), name.c_str(), &value[0], value.size());
  // The value may have shrunk or gone since its size was asked, so the second result sets the
  // length, and a failure gives "".
  value.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return value;
}

bool HasAttribute(const std::string& path, const std::string& name) {
  // An attribute with an empty value has size 0 and still counts, though Attribute gives "" for it
  // as for a missing one.
  return getxattr(path.c_str(), name.c_str(), nullptr, 0) >= 0;
}

bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
  return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

std::vector<std::string> UserAttributeNames(const std::string& path) {
  std::vector<std::string> names;
  ssize_t size = listxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return names;
  std::string list(static_cast<size_t>(size), '\0');
  size = listxattr(path.c_str(), &list[0], list.size());
  // Names lie end to end, each closed by a zero byte: for "user.a" and "user.b" size is 14 and at
  // goes 0, 7, 14.
  for (size_t at = 0; size > 0 && at < static_cast<size_t>(size);) {
    std::string name(list.c_str() + at);
    at += name.size() + 1;
    if (name.rfind("user.", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool CommitAllItHolds(const std::string& path) {
  const std::string name = "user.tugline.committed";
  if (!HasAttribute(path, name)) return true;
  // A file of 100 bytes gets the text "100".
  return SetAttribute(path, name, std::to_string(FileSize(path)));
}

bool UserAttributesWork(const std::string& dir) {
  std::string probe = dir + "/.attribute-probe";
  WriteFile(probe, "");
  bool works = SetAttribute(probe, "user.probe", "1") && Attribute(probe, "user.probe") == "1";
  unlink(probe.c_str());
  return works;
}
