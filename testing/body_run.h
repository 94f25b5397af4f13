// TakeAnswerIntoFile: the set-up and the findings that the tests of the
// body's ways (the splice, the ring copy) share around TakeAnswer
// (answer_run.h): an output file in a fresh folder, or one they name, that
// may hold bytes already, and what the run left of the body. The folder
// lives only as long as the call; the file's bytes come back in the result.
// Only test programs use this (it reports through GoogleTest).
#ifndef TUGLINE_TESTING_BODY_RUN_H
#define TUGLINE_TESTING_BODY_RUN_H

#include <cstdint>
#include <functional>
#include <string>

#include "body/body_end.h"
#include "body/stop_token.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "net/net_tcp_socket.h"

// How a body's run is set up besides the answer.
struct BodyRunSetup {
  bool quiet = false;
  std::string existing;     // the file's bytes before the run (a resumption)
  std::string output_name;  // empty: a file in a fresh folder, read afterwards
  StopToken stop;
};

struct BodyRun {
  std::string output;  // the file's name replaced by "<file>"
  std::string file;    // empty for an output_name that is no file to read back
  int64_t bytes_written = 0;
  Outcome outcome = Outcome::kComplete;
  BodyEnd end = BodyEnd::kComplete;
  int last_error = 0;  // the socket's, after the body
};

using HeadHook = std::function<void(const ResponseHead&)>;

// The answer on client, connected and its request out, into the output file
// of setup; after_head, when set, is called with the head before the body.
BodyRun TakeAnswerIntoFile(NetTcpSocket& client, const BodyRunSetup& setup,
                           const HeadHook& after_head = HeadHook());

#endif  // TUGLINE_TESTING_BODY_RUN_H
