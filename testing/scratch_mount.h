// ScratchMount: a file system of its own at a path (a small tmpfs, a ramfs),
// for a test that needs a full disk or a file system without user
// attributes; it needs root, and Mounted() tells whether the mount was
// made. It is unmounted again when the object goes, before the folder that
// holds it is removed. The object cannot be copied.
#ifndef TUGLINE_TESTING_SCRATCH_MOUNT_H
#define TUGLINE_TESTING_SCRATCH_MOUNT_H

#include <string>

class ScratchMount {
 public:
  // Makes the folder path and mounts a file system of type there, with the
  // mount options given (nullptr: none).
  ScratchMount(const std::string& path, const char* type, const char* options);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

#endif  // TUGLINE_TESTING_SCRATCH_MOUNT_H
