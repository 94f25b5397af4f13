/*
 * Starts a server as a child process and finds out by polling when it is ready. Start() repeats
 * TryStart(), which picks ports, asks the caller for the command and passes it to Launch() and
 * WaitUntilServing(). These share pid_, which names a child not yet reaped and is negative when
 * there is none; Exited() and Stop() reset it as soon as waitpid() has collected the child. A
 * failing step leaves its reason in error_, which a later success does not clear.
 */
#include "testing/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "testing/loopback_port.h"

namespace {

// A program that never comes up keeps Start() busy for 5 x 15 = 75 seconds, plus up to 5 seconds
// per attempt when it ignores SIGTERM.
constexpr int kStartAttempts = 5;
constexpr auto kStartTimeLimit = std::chrono::seconds(15);
constexpr auto kStopTimeLimit = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Ports that were free a moment ago: all bound at once so they differ, then
// released for the server to take.
std::vector<int> FreePorts(size_t count) {
  std::vector<std::unique_ptr<LoopbackPort>> held;
  std::vector<int> ports;
  for (size_t i = 0; i < count; ++i) {
    held.push_back(std::make_unique<LoopbackPort>(LoopbackPort::kRefusing));
    ports.push_back(held.back()->Port());
  }
  return ports;
}

bool ConnectsTo(const sockaddr* address, socklen_t size) {
  int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool connected = connect(fd, address, size) == 0;
  close(fd);
  return connected;
}

// On 127.0.0.1, or on ::1 for a server that listens there.
bool Accepts(int port) {
  sockaddr_in ipv4{};
  ipv4.sin_family = AF_INET;
  ipv4.sin_port = htons(static_cast<uint16_t>(port));
  ipv4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 ipv6{};
  ipv6.sin6_family = AF_INET6;
  ipv6.sin6_port = htons(static_cast<uint16_t>(port));
  ipv6.sin6_addr = in6addr_loopback;
  return ConnectsTo(reinterpret_cast<sockaddr*>(&ipv4), sizeof ipv4) ||
         ConnectsTo(reinterpret_cast<sockaddr*>(&ipv6), sizeof ipv6);
}

std::string ExitText(const std::string& name, int status) {
  if (WIFEXITED(status)) return name + " exited with status " + std::to_string(WEXITSTATUS(status));
  return name + " ended by signal " + std::to_string(WTERMSIG(status));
}

// The pointers lead into the strings of words, which must stay alive and unchanged until execve().
// The null at the end is how execve() finds the length.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// The search goes on behind the inserted text, so a "to" that contains "from" is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". from must not be empty, since an empty one is found
// at every position.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

ServerProcess::ServerProcess(std::string name) : name_(std::move(name)) {
  chmod(Dir().c_str(), 0755);
}

ServerProcess::~ServerProcess() { Stop(); }

std::string ServerProcess::MakeFolder(const std::string& name, mode_t mode) const {
  std::string path = dir_.File(name);
  mkdir(path.c_str(), mode);
  // mkdir() takes the umask off the mode (0755 becomes 0700 under 077); chmod() sets it in full.
  chmod(path.c_str(), mode);
  return path;
}

bool ServerProcess::Start(size_t port_count, const Prepare& prepare) {
  Stop();
  gave_up_ = false;
  for (int attempt = 0; attempt < kStartAttempts && !gave_up_; ++attempt) {
    if (TryStart(port_count, prepare)) return true;
    // An attempt that ran out of time leaves its child running. It has to end here, before the
    // next fork overwrites pid_.
    Stop();
  }
  return false;
}

bool ServerProcess::TryStart(size_t port_count, const Prepare& prepare) {
  ports_ = FreePorts(port_count);
  ServerCommand command = prepare(ports_, &error_);
  if (command.Arguments.empty()) {
    gave_up_ = true;
    return false;
  }
  // A file left by an earlier attempt would make the new program look ready too soon.
  if (!command.ReadyFile.empty()) unlink(command.ReadyFile.c_str());
  return Launch(command) && WaitUntilServing(command);
}

bool ServerProcess::Launch(const ServerCommand& command) {
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> words = command.Arguments;
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  variables.insert(variables.end(), command.Environment.begin(), command.Environment.end());
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(variables);
  std::string startup_log = dir_.File("startup.log");
  pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid_ == 0) {
    // The parent may die before this request takes effect, and then no signal would come; the
    // getppid() check after it catches that case. Linux ties the signal to the thread that forked,
    // so call Start() from a thread that outlives the server.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int null_fd = open("/dev/null", O_RDWR);
    int log_fd = open(startup_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve() fails. _exit() leaves alone the exit handlers and stdio buffers
    // inherited from the test; the parent reports status 127.
    _exit(127);
  }
  return true;
}

bool ServerProcess::WaitUntilServing(const ServerCommand& command) {
  auto deadline = std::chrono::steady_clock::now() + kStartTimeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Exited(command)) return false;
    bool serving = command.ReadyFile.empty() || FileExists(command.ReadyFile);
    for (size_t i = 0; serving && i < ports_.size(); ++i) serving = Accepts(ports_[i]);
    // Another program may have taken a port and answered the probe while ours ended because it
    // could not bind, hence the second look at the child.
    if (serving && !Exited(command)) return true;
    std::this_thread::sleep_for(kPollInterval);
  }
  error_ = name_ + " did not accept connections in time\n" + Logs(command);
  return false;
}

// Collects the child when it has ended, so it can succeed only once per child. After that pid_
// must not be used again, as the system may give the number to another process.
bool ServerProcess::Exited(const ServerCommand& command) {
  if (pid_ < 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  pid_ = -1;
  error_ = ExitText(name_, status) + "\n" + Logs(command);
  return true;
}

void ServerProcess::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + kStopTimeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // SIGKILL cannot be caught or ignored, so this wait may block without a limit of its own.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ServerProcess::Logs(const ServerCommand& command) const {
  std::string logs = ReadFile(dir_.File("startup.log"));
  for (const std::string& file : command.LogFiles) logs += ReadFile(file);
  return logs;
}
