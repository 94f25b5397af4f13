// SigpipeDisposition: SIGPIPE set to a handler (SIG_IGN or SIG_DFL) for as
// long as the object lives, the disposition before it put back at its end.
// Which BIO carries a TLS session follows it, and a test server that writes
// after its client has left needs it ignored. The object cannot be copied.
#ifndef TUGLINE_TESTING_SIGPIPE_DISPOSITION_H
#define TUGLINE_TESTING_SIGPIPE_DISPOSITION_H

#include <csignal>

class SigpipeDisposition {
 public:
  explicit SigpipeDisposition(void (*handler)(int));
  ~SigpipeDisposition();
  SigpipeDisposition(const SigpipeDisposition&) = delete;
  SigpipeDisposition& operator=(const SigpipeDisposition&) = delete;

 private:
  struct sigaction saved_ = {};
};

#endif  // TUGLINE_TESTING_SIGPIPE_DISPOSITION_H
