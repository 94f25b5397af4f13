// Running the built tugline binary from a test.
//
// ChildProcess starts a program with its arguments in a working directory,
// in the test's environment without the variables that name a proxy
// (kProxyVariables: a machine whose environment names one still runs every
// test as written) plus the entries a test gives, each in place of the
// test's own variable of that name, with standard input from
// /dev/null and standard output and standard error
// on separate pipes (or standard output on a descriptor of the test's);
// Wait() collects both until the program ends and kills it (SIGKILL) when it
// outlives the time limit, so a test always ends. A child that is never
// waited for is killed and reaped by the destructor. Output is only read
// during ReadStdoutUntil() and Wait(): a child that writes more than a pipe
// holds blocks until then. WaitUntilAsleep and WaitForFileSize let a test
// act (send a signal, say) once the program has got to a given point.
#ifndef TUGLINE_TESTING_RUN_PROGRAM_H
#define TUGLINE_TESTING_RUN_PROGRAM_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ProgramResult {
  std::string Stdout;
  std::string Stderr;
  int ExitStatus = -1;    // the exit code; -1 when it did not exit by itself
  int Signal = 0;         // the signal that ended it, 0 when none did
  bool TimedOut = false;  // killed at the time limit
};

// The variables that make tugline use a proxy, and the upper-case
// HTTP_PROXY that it ignores.
extern const char* const kProxyVariables[6];

struct ChildOptions {
  // "NAME=value" entries for the child's environment, on top of the test's
  // own without kProxyVariables; an entry replaces the test's own of its name.
  std::vector<std::string> Environment;
  // The child's standard output when 0 or above (a terminal, say); Wait()
  // then collects no Stdout.
  int StdoutFd = -1;
  // Called in the child right before exec; only async-signal-safe calls.
  void (*BeforeExec)() = nullptr;
};

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& working_dir, const ChildOptions& options = ChildOptions());
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits until the program sleeps in a system call (state S in /proc), as
  // it does while it waits for data; false when it ended or time_limit_ms
  // passed first. No event announces that state, so this looks every
  // millisecond.
  bool WaitUntilAsleep(int time_limit_ms) const;
  // Reads standard output until what was read holds text; false when the
  // output ends or the time runs out first. What was read stays part of
  // Wait()'s Stdout.
  bool ReadStdoutUntil(const std::string& text, int time_limit_ms);
  ProgramResult Wait(int time_limit_ms);

 private:
  pid_t pid_ = -1;
  std::string stdout_read_;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

constexpr int kProgramTimeLimitMs = 20000;

// The first of first_tried that is executable, else name on PATH; "" when
// there is none.
std::string FindProgram(const std::string& name, const std::vector<std::string>& first_tried = {});

// The path in the environment variable TUGLINE_BINARY; aborts without it.
std::string TuglineBinary();

// Runs tugline with arguments in working_dir and waits for it.
ProgramResult RunTuglineBinary(const std::vector<std::string>& arguments,
                               const std::string& working_dir,
                               int time_limit_ms = kProgramTimeLimitMs);
// The same with "NAME=value" entries added to its environment.
ProgramResult RunTuglineWithEnvironment(const std::vector<std::string>& arguments,
                                        const std::string& working_dir,
                                        const std::vector<std::string>& environment);

// Removes kProxyVariables from this process's environment, for a test that
// runs the program in a child process of its own making.
void ClearProxyVariables();

// Waits until the file at path, which a running program writes, holds at
// least size bytes; woken by every change in its folder (inotify), it
// returns as soon as the writer got there. False when time_limit_ms passed
// first. A caller that needs the exact size compares what the file holds.
bool WaitForFileSize(const std::string& path, int64_t size, int time_limit_ms);

#endif  // TUGLINE_TESTING_RUN_PROGRAM_H
