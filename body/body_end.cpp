/*
 * Tests a receive's code case by case; one that matches none becomes kSocketFailed.
 */
#include "body/body_end.h"

#include "net/socket_codes.h"

BodyEnd EndOfSocketCode(int code) {
  if (EndedCleanly(code)) return BodyEnd::kClosedEarly;
  if (code == kTimedOut) return BodyEnd::kTimedOut;
  if (code == kConnectionReset) return BodyEnd::kReset;
  return BodyEnd::kSocketFailed;
}
