#include "driver/netrc_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Far beyond any list of logins; a larger file is no netrc file.
constexpr off_t kMaxNetrcSize = 1024 * 1024;

Estring HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  const passwd* user = getpwuid(getuid());
  return user != nullptr && user->pw_dir != nullptr ? Estring(user->pw_dir) : Estring("");
}

// The whole of the open file fd of size bytes, read when every byte came.
NetrcFileText ReadAll(int fd, off_t size) {
  NetrcFileText file;
  file.Text.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < file.Text.size()) {
    const ssize_t count = read(fd, &file.Text[done], file.Text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  file.Read = done == file.Text.size();
  return file;
}

}  // namespace

Estring NetrcPath(const CommandLine& values) {
  if (values.NetrcFile != "") return values.NetrcFile;
  if (!values.Netrc) return "";
  const Estring home = HomeFolder();
  return home == "" ? Estring("") : home + "/.netrc";
}

NetrcFileText ReadNetrcFile(const Estring& path) {
  if (path == "") return NetrcFileText();
  const int fd = open(path.Text(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NetrcFileText();
  NetrcFileText file;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxNetrcSize) {
    file = ReadAll(fd, status.st_size);
  }
  close(fd);
  return file;
}
