/*
 * Starts a thread that inherits a fully blocked signal mask, then restores the caller's mask, even
 * on failure.
 */
#include "net/quiet_thread.h"

#include <signal.h>

int StartQuietThread(pthread_t& thread, void* (*run)(void*), void* argument) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  int error = pthread_create(&thread, nullptr, run, argument);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}
