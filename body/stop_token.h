// StopToken: how long-running steps of a run ask whether they should stop,
// without knowing who asks for a stop or how (a signal, a test, a fuzzer).
// A default token never asks. Cheap to copy: it holds one function pointer.
#ifndef TUGLINE_BODY_STOP_TOKEN_H
#define TUGLINE_BODY_STOP_TOKEN_H

class StopToken {
 public:
  using Query = bool (*)();

  StopToken() = default;
  explicit StopToken(Query requested) : requested_(requested) {}

  bool Requested() const { return requested_ != nullptr && requested_(); }

 private:
  Query requested_ = nullptr;
};

#endif  // TUGLINE_BODY_STOP_TOKEN_H
