// BodyObserver: told how many of the body's bytes the file holds, once per
// block that went into it (never per byte), so that what follows the writer
// (a digest of the file) can keep up with it. The transfer knows nothing of
// what the observer does; the observer must not block.
#ifndef TUGLINE_BODY_BODY_OBSERVER_H
#define TUGLINE_BODY_BODY_OBSERVER_H

#include <cstdint>

class BodyObserver {
 public:
  BodyObserver() = default;
  BodyObserver(const BodyObserver&) = delete;
  BodyObserver& operator=(const BodyObserver&) = delete;
  virtual ~BodyObserver() = default;

  // bytes_written body bytes are in the file now; the count never shrinks.
  virtual void BodyBytesWritten(int64_t bytes_written) = 0;
};

#endif  // TUGLINE_BODY_BODY_OBSERVER_H
