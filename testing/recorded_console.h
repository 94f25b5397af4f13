// RecordedConsole: a console over a file of its own, for the tests that run
// a step in process. The step writes through it as through the program's
// console on a pipe, and the test reads back the bytes that reached it. The
// object owns the file (an unnamed one: nothing is left behind) and cannot
// be copied.
#ifndef TUGLINE_TESTING_RECORDED_CONSOLE_H
#define TUGLINE_TESTING_RECORDED_CONSOLE_H

#include <cstdio>
#include <string>

#include "console/console.h"

// The file, opened before the console that writes to it and closed after.
class RecordedStream {
 protected:
  RecordedStream();
  ~RecordedStream();
  RecordedStream(const RecordedStream&) = delete;
  RecordedStream& operator=(const RecordedStream&) = delete;

  std::FILE* const file_;
};

class RecordedConsole : private RecordedStream, public Console {
 public:
  RecordedConsole();

  // What reached the file since the last Take (everything, the first time),
  // with the console's stream flushed first; progress text still waiting in
  // its buffer has not reached it.
  std::string Take();

 private:
  long taken_ = 0;
};

#endif  // TUGLINE_TESTING_RECORDED_CONSOLE_H
