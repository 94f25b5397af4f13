// TakeAnswer: an answer on a connected socket whose request is out, taken
// as a run takes it: the head read, the body through TransferBody into the
// file when it is due, and the body's outcome with its closing line. For the
// tests of the body's ways (copy, splice, the write ring) and of whole
// answers over a real connection, which differ only in how they connect.
//
// The console text is recorded (recorded_console.h), rates removed and the
// file's path shown as "<file>"; the head's echo is dropped unless asked
// for. Only test programs use this (it reports through GoogleTest).
#ifndef TUGLINE_TESTING_ANSWER_RUN_H
#define TUGLINE_TESTING_ANSWER_RUN_H

#include <functional>
#include <string>

#include "body/body_end.h"
#include "body/stop_token.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "net/net_tcp_socket.h"

struct AnswerSetup {
  bool quiet = false;
  bool keep_head_echo = false;
  bool read_file = true;  // false for an output that is no file to read back
  StopToken stop;
  // Called with the head before the body: to reset a socket's count of
  // receives, or to ask what the body will go by.
  std::function<void(const ResponseHead&)> after_head;
};

struct AnswerRun {
  std::string output;
  std::string file;  // the file's bytes after the run
  ResponseHead head;
  BodyResult body;
  Outcome outcome = Outcome::kComplete;
  int last_error = 0;  // the socket's, after the body
};

// path: the output file, which may hold bytes already (a resumption).
AnswerRun TakeAnswer(NetTcpSocket& socket, const std::string& path, const AnswerSetup& setup);

#endif  // TUGLINE_TESTING_ANSWER_RUN_H
