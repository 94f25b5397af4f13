// The digests of the whole file that an answer's head names (RFC 9530):
// its Repr-Digest on every answer, which names the whole representation
// also when the body is only a range of it, and its Content-Digest on a 200
// without a content coding, whose body then is that representation. A
// Content-Digest of a 206 or of a coded body names other bytes than the
// file's and does not count; nor do algorithms other than SHA-256 and
// SHA-512 (repr_digest.h).
#ifndef TUGLINE_HTTP_ANSWER_DIGESTS_H
#define TUGLINE_HTTP_ANSWER_DIGESTS_H

#include "digest/repr_digest.h"
#include "http/response_head.h"

struct AnswerDigests {
  ServerDigests Repr;     // of Repr-Digest
  ServerDigests Content;  // of Content-Digest, empty where it does not count
};

AnswerDigests DigestsOfAnswer(const ResponseHead& head);

#endif  // TUGLINE_HTTP_ANSWER_DIGESTS_H
