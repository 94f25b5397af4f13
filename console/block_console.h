// BlockConsole: a console whose text waits in memory, behind a stream of its
// own that has no descriptor, until it is taken, so that a run with
// several downloads can write each download's lines as one block when it
// ends, and a test can read back what a step wrote. It takes the bytes as a
// pipe would: no terminal, so the coding changes nothing. The object owns
// the text and its stream and cannot be copied.
#ifndef TUGLINE_CONSOLE_BLOCK_CONSOLE_H
#define TUGLINE_CONSOLE_BLOCK_CONSOLE_H

#include <cstdio>
#include <string>

#include "console/console.h"

// The text and its stream, made before the console that writes to it and
// closed after. A console block costs no system call: a list of a thousand
// small downloads writes a thousand of them.
class BlockStream {
 protected:
  BlockStream();
  ~BlockStream();
  BlockStream(const BlockStream&) = delete;
  BlockStream& operator=(const BlockStream&) = delete;

  std::string text_;  // declared before the stream that writes into it
  std::FILE* const file_;
};

class BlockConsole : private BlockStream, public Console {
 public:
  BlockConsole();

  // What reached the text since the last Take (everything, the first time),
  // with the console's stream flushed first; progress text still waiting in
  // its buffer has not reached it.
  std::string Take();
  // Everything taken or not is gone: the console serves another download.
  void Clear();

 private:
  size_t taken_ = 0;
};

#endif  // TUGLINE_CONSOLE_BLOCK_CONSOLE_H
