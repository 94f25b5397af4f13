// ServerProcess: a server program (nginx, Apache, Squid, ...) that a test
// runs privately in the foreground, on loopback ports the system hands out.
//
// Start() chooses free ports, asks the caller's Prepare function for the
// command that serves on them (it writes its configuration into Dir()
// first), runs the command as a child process with its standard output and
// error in Dir()/startup.log, and returns once every port accepts
// connections on 127.0.0.1 (or ::1) while the program still runs (and, when the
// command names a ReadyFile, that file exists: a server that writes it only
// after binding all its ports proves the ports are its own). A program that
// exits or does not come up in time is tried again with other ports, a few
// times; then Start() returns false with the reason in Error(), the
// program's logs included. Stop() and the destructor end the program
// (SIGTERM, SIGKILL after a grace time) and reap it; should the test process
// die first, the kernel sends the program SIGTERM.
//
// Run as root, servers switch to an unprivileged user: Dir() and the folders
// from MakeFolder() are world-readable (755). The object cannot be copied.
#ifndef TUGLINE_TESTING_SERVER_PROCESS_H
#define TUGLINE_TESTING_SERVER_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

struct ServerCommand {
  // The program's path, then its arguments.
  std::vector<std::string> Arguments;
  // "NAME=value" entries set for the program on top of the test's own.
  std::vector<std::string> Environment;
  // A file the program writes once it serves; "" when there is none.
  std::string ReadyFile;
  // Logs of the program's own, shown in Error() when it fails.
  std::vector<std::string> LogFiles;
};

class ServerProcess {
 public:
  // Takes the ports (as many as Start() was asked for) and returns the
  // command; an empty Arguments gives up at once with the reason in *error.
  using Prepare = std::function<ServerCommand(const std::vector<int>& ports, std::string* error)>;

  // name ("nginx") is the one that Error() texts use.
  explicit ServerProcess(std::string name);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& Dir() const { return dir_.Path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  // Creates Dir()/name with the mode (readable by servers that switched
  // user by default) and returns its path.
  std::string MakeFolder(const std::string& name, mode_t mode = 0755) const;

  bool Start(size_t port_count, const Prepare& prepare);
  void Stop();
  int Port(size_t index) const { return ports_.at(index); }
  const std::string& Error() const { return error_; }

 private:
  // One attempt with freshly chosen ports; false when it did not come up.
  bool TryStart(size_t port_count, const Prepare& prepare);
  bool Launch(const ServerCommand& command);
  bool WaitUntilServing(const ServerCommand& command);
  bool Exited(const ServerCommand& command);
  std::string Logs(const ServerCommand& command) const;

  std::string name_;
  TempDir dir_;
  std::vector<int> ports_;
  pid_t pid_ = -1;
  bool gave_up_ = false;
  std::string error_;
};

// Replaces every "from" in text with "to".
void ReplaceAll(std::string& text, const std::string& from, const std::string& to);

#endif  // TUGLINE_TESTING_SERVER_PROCESS_H
