// A thread that takes no signal. The program's stop signals (SIGINT,
// SIGTERM) are meant to cut the network waits of the thread that runs the
// transfer; a helper thread (a writer, a hasher) that took one instead
// would leave those waits running. The new thread starts with every signal
// blocked; the caller's mask is as it was afterwards.
#ifndef TUGLINE_NET_QUIET_THREAD_H
#define TUGLINE_NET_QUIET_THREAD_H

#include <pthread.h>

// pthread_create's result: 0 when run(argument) now runs in thread.
int StartQuietThread(pthread_t& thread, void* (*run)(void*), void* argument);

#endif  // TUGLINE_NET_QUIET_THREAD_H
