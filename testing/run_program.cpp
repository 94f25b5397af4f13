/*
 * Starts programs for tests, gathers their output under a time limit and reports how they ended.
 * ChildProcess forks with a pipe for each output stream; ReadStdoutUntil may take part of standard
 * output early, and Wait reads the pipes to their end before it reaps the child. The pid and the
 * descriptors become -1 once reaped or closed, and the later steps and the destructor go by that.
 * RunTuglineBinary and RunTuglineWithEnvironment wrap one start and one Wait, FindProgram looks up
 * a program by name, and WaitForFileSize waits for a file to grow.
 */
#include "testing/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "testing/temp_dir.h"

namespace {

void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there; closes fd at its end.
void Drain(int& fd, std::string& text) {
  char block[4096];
  ssize_t count = read(fd, block, sizeof block);
  if (count < 0 && errno == EINTR) return;
  if (count <= 0) {
    CloseIfOpen(fd);
    return;
  }
  text.append(block, static_cast<size_t>(count));
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Past the deadline this gives 0, because a negative timeout would make poll wait without end.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "logs/a.txt" gives "logs", "/a.txt" gives "/" and "a.txt" gives ".", so there is a folder to
  // watch in each case.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The state letter of /proc/<pid>/stat: it follows the command name, which
// is in parentheses and may itself hold any character. '?' when unreadable.
char ProcessState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // For "12 (a) b) S 1" the last ')' is the one after b, and the state stands two characters on,
  // past the space. Searching for the first ')' would give 'b'.
  size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return '?';
  return stat[name_end + 2];
}

bool IsProxyVariable(const char* entry) {
  for (const char* name : kProxyVariables) {
    size_t length = std::strlen(name);
    if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
  }
  return false;
}

// Whether one of the "NAME=value" entries names the variable of entry.
bool NamedIn(const std::vector<std::string>& entries, const char* entry) {
  const char* end = std::strchr(entry, '=');
  const size_t length = end == nullptr ? std::strlen(entry) : static_cast<size_t>(end - entry);
  for (const std::string& given : entries) {
    // compare is 0 only when given has at least length characters, so given[length] is at worst
    // the terminating zero. For the entry "HOME=/a" the length is 4; a given "HOME=/b" matches,
    // "HOMES=1" does not.
    if (given.compare(0, length, entry, length) == 0 && given[length] == '=') return true;
  }
  return false;
}

// The test's environment without the proxy variables and those that extra
// sets (getenv would find the test's own first), then extra.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!IsProxyVariable(*entry) && !NamedIn(extra, *entry)) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

}  // namespace

const char* const kProxyVariables[6] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                        "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

void ClearProxyVariables() {
  for (const char* name : kProxyVariables) unsetenv(name);
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& working_dir, const ChildOptions& options) {
  // Everything the child needs is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed in a threaded test.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = ChildEnvironment(options.Environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) Fail("pipe2");
  int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_input < 0) Fail("open /dev/null");
  pid_ = fork();
  if (pid_ < 0) Fail("fork");
  if (pid_ == 0) {
    int output = options.StdoutFd >= 0 ? options.StdoutFd : out_pipe[1];
    // The copies dup2 makes are without close-on-exec, so they reach the program, while the
    // O_CLOEXEC originals close at execve. Exit status 126 stands for a failed setup, 127 for a
    // failed execve.
    if (dup2(null_input, 0) < 0 || dup2(output, 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(126);
    // From here on a relative program path is looked up from working_dir, not from the test's
    // folder.
    if (chdir(working_dir.c_str()) != 0) _exit(126);
    if (options.BeforeExec != nullptr) options.BeforeExec();
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(null_input);
  // The parent's copies of the write ends have to go, or its reads would never see the end of the
  // output.
  close(out_pipe[1]);
  close(err_pipe[1]);
  stdout_fd_ = out_pipe[0];
  stderr_fd_ = err_pipe[0];
  if (options.StdoutFd >= 0) CloseIfOpen(stdout_fd_);
}

bool ChildProcess::ReadStdoutUntil(const std::string& text, int time_limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  while (stdout_read_.find(text) == std::string::npos) {
    if (stdout_fd_ < 0) return false;
    pollfd entry = {stdout_fd_, POLLIN, 0};
    int ready = poll(&entry, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    Drain(stdout_fd_, stdout_read_);
  }
  return true;
}

ChildProcess::~ChildProcess() {
  // pid_ is above 0 only until Wait has reaped the child; the kill and waitpid keep an abandoned
  // one from running on or staying a zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  CloseIfOpen(stdout_fd_);
  CloseIfOpen(stderr_fd_);
}

bool ChildProcess::WaitUntilAsleep(int time_limit_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    char state = ProcessState(pid_);
    if (state == 'S') return true;
    // An exited child stays a zombie ('Z') until it is reaped, so it cannot fall asleep any more.
    if (state == 'Z' || state == '?') return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ProgramResult ChildProcess::Wait(int time_limit_ms) {
  if (pid_ <= 0) Fail("ChildProcess::Wait called twice");
  ProgramResult result;
  result.Stdout = stdout_read_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  while (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
    pollfd entries[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
    // After the kill the limit is off: with a timeout of 0 the loop would spin until the pipes
    // end. poll skips a descriptor of -1, so a closed pipe does not disturb the other.
    int ready = poll(entries, 2, result.TimedOut ? -1 : RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Fail("poll");
    if (ready == 0) {
      result.TimedOut = true;
      kill(pid_, SIGKILL);
      continue;
    }
    // Any event counts, since a hangup without data must reach Drain too; its read of 0 bytes
    // closes the descriptor and lets the loop end.
    if (entries[0].revents != 0) Drain(stdout_fd_, result.Stdout);
    if (entries[1].revents != 0) Drain(stderr_fd_, result.Stderr);
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) Fail("waitpid");
  }
  // The system may give the reaped pid to another process, which the destructor would kill if pid_
  // still held it.
  pid_ = -1;
  if (WIFEXITED(status)) result.ExitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

std::string FindProgram(const std::string& name, const std::vector<std::string>& first_tried) {
  for (const std::string& path : first_tried) {
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  size_t start = 0;
  // For "/bin::/opt", start goes 0, 5, 6 and then 11, past the length of 10. The empty entry at 5
  // is skipped by end > start, as it would otherwise name the program in "/".
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string TuglineBinary() {
  const char* path = std::getenv("TUGLINE_BINARY");
  if (path == nullptr || *path == '\0') {
    std::fputs("TUGLINE_BINARY is not set\n", stderr);
    std::abort();
  }
  return path;
}

ProgramResult RunTuglineBinary(const std::vector<std::string>& arguments,
                               const std::string& working_dir, int time_limit_ms) {
  ChildProcess child(TuglineBinary(), arguments, working_dir);
  return child.Wait(time_limit_ms);
}

ProgramResult RunTuglineWithEnvironment(const std::vector<std::string>& arguments,
                                        const std::string& working_dir,
                                        const std::vector<std::string>& environment) {
  ChildOptions options;
  options.Environment = environment;
  ChildProcess child(TuglineBinary(), arguments, working_dir, options);
  return child.Wait(kProgramTimeLimitMs);
}

// The watch exists before the first look at the size, so no write between
// the look and the wait goes unnoticed.
bool WaitForFileSize(const std::string& path, int64_t size, int time_limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  int watch = inotify_init1(IN_CLOEXEC);
  // The folder is watched and not the file, which may not exist yet.
  if (watch < 0 || inotify_add_watch(watch, FolderOf(path).c_str(),
                                     IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    Fail("inotify");
  }
  bool reached = FileSize(path) >= size;
  for (int left = RemainingMs(deadline); !reached && left > 0; left = RemainingMs(deadline)) {
    pollfd entry = {watch, POLLIN, 0};
    // A timeout or an interrupted poll falls through to the look at the size, so a last check
    // follows even when the time has run out.
    if (poll(&entry, 1, left) > 0) {
      // The events only wake the wait; the size tells whether it is done.
      char events[4096];
      if (read(watch, events, sizeof events) < 0 && errno != EINTR) break;
    }
    reached = FileSize(path) >= size;
  }
  close(watch);
  return reached;
}
