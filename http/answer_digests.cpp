#include "http/answer_digests.h"

AnswerDigests DigestsOfAnswer(const ResponseHead& head) {
  AnswerDigests digests;
  digests.Repr = ParseReprDigest(head.ReprDigest.Text());
  if (head.StatusCode == "200" && !head.ContentEncoded) {
    digests.Content = ParseReprDigest(head.ContentDigest.Text());
  }
  return digests;
}
