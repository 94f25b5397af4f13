/*
 * Ties a mount to an object's lifetime; the destructor unmounts only what the constructor managed
 * to mount.
 */
#include "testing/scratch_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>

ScratchMount::ScratchMount(const std::string& path, const char* type, const char* options)
    : path_(path) {
  mkdir(path.c_str(), 0700);
  mounted_ = mount(type, path.c_str(), type, 0, options) == 0;
}

ScratchMount::~ScratchMount() {
  if (mounted_) umount(path_.c_str());
}
