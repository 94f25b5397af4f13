// PseudoTerminal: a terminal for tests, in raw mode, so that what is written
// to its terminal side (TerminalFd(), a program's standard output, say) is
// read unchanged on its master side. The object owns both descriptors, and
// the stream of TerminalStream(), and cannot be copied.
#ifndef TUGLINE_TESTING_PSEUDO_TERMINAL_H
#define TUGLINE_TESTING_PSEUDO_TERMINAL_H

#include <cstdio>
#include <string>

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // False when the system gave no pseudo terminal.
  bool Ok() const { return ok_; }
  int TerminalFd() const { return terminal_; }
  // A stream on the terminal side, for a console of the test's own process;
  // opened on the first call, on a descriptor of its own, and flushed
  // before TakeAllWritten looks. Null when the system gave none.
  std::FILE* TerminalStream();

  // Reads until Received() holds text; false when the time runs out first.
  bool ReadUntil(const std::string& text, int time_limit_ms);
  // Everything read so far.
  const std::string& Received() const { return received_; }
  // Exactly what the terminal side received until now: a marker written
  // after it shows where that ends, so no read has to guess how long to
  // wait. Only while nothing else writes to the terminal.
  std::string TakeAllWritten();

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::FILE* stream_ = nullptr;
  bool ok_ = false;
  std::string received_;
};

#endif  // TUGLINE_TESTING_PSEUDO_TERMINAL_H
