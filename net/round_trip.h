// RoundTripMicroseconds: the kernel's smoothed estimate of a TCP
// connection's round trip, from the samples its segments gave so far, for a
// caller that weighs how much a further request on such a connection costs
// in time where it waits for the answer.
#ifndef TUGLINE_NET_ROUND_TRIP_H
#define TUGLINE_NET_ROUND_TRIP_H

#include <cstdint>

// Of the TCP connection open on handle; -1 when the descriptor is not one or
// the system does not say.
int64_t RoundTripMicroseconds(int handle);

#endif  // TUGLINE_NET_ROUND_TRIP_H
