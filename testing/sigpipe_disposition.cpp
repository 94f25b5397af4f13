/*
 * Swaps the process-wide SIGPIPE action, keeping the old one for the destructor to restore.
 */
#include "testing/sigpipe_disposition.h"

SigpipeDisposition::SigpipeDisposition(void (*handler)(int)) {
  struct sigaction wanted = {};
  wanted.sa_handler = handler;
  sigaction(SIGPIPE, &wanted, &saved_);
}

SigpipeDisposition::~SigpipeDisposition() { sigaction(SIGPIPE, &saved_, nullptr); }
