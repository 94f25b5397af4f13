// Digest against the known answers of FIPS 180-4 (the examples of its
// appendices, and the million 'a' of the same series), fed at once and in
// pieces. Built without TLS, the digest is unavailable, with its reason.
#include "digest/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Must stay above kKnownAnswers, which copies it: objects in one file are initialised in the order
// of their definitions.
const std::string kMillionA(1000000, 'a');

struct KnownAnswer {
  DigestAlgorithm algorithm;
  std::string message;
  const char* hex;
};

// A later test takes entry 1, SHA-256 of "abc", by its index, so new entries belong after it.
const KnownAnswer kKnownAnswers[] = {
    {DigestAlgorithm::kSha256, "",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestAlgorithm::kSha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestAlgorithm::kSha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {DigestAlgorithm::kSha256, kMillionA,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {DigestAlgorithm::kSha512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {DigestAlgorithm::kSha512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {DigestAlgorithm::kSha512,
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
     "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {DigestAlgorithm::kSha512, kMillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
};

// Gives the message's length and not its text, as a million letters would bury the failure report.
std::string CaseName(const KnownAnswer& answer) {
  return std::string(DigestAlgorithmName(answer.algorithm)) + " of " +
         std::to_string(answer.message.size()) + " bytes";
}

// The digest of message fed in pieces of piece bytes (all at once when 0).
std::string HexOf(Digest& digest, const KnownAnswer& answer, size_t piece) {
  EXPECT_EQ(0, digest.Begin(answer.algorithm)) << digest.ErrorText().Text();
  const std::string& message = answer.message;
  // One more than the size makes a single step of the whole message, and keeps the step above 0
  // for an empty one. An empty message gets no Update() at all, so Finish() directly follows
  // Begin().
  if (piece == 0) piece = message.size() + 1;
  for (size_t at = 0; at < message.size(); at += piece) {
    // The last piece may be shorter: 56 bytes in pieces of 3 make 18 full ones and one of 2.
    EXPECT_EQ(0, digest.Update(message.data() + at, std::min(piece, message.size() - at)));
  }
  DigestValue value;
  EXPECT_EQ(0, digest.Finish(value)) << digest.ErrorText().Text();
  EXPECT_EQ(answer.algorithm, value.Algorithm);
  return DigestHex(value).Text();
}

TEST(DigestTest, KnownAnswersAtOnceAndInPieces) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  // One object for every case: Begin() after Finish() starts afresh.
  Digest digest;
  for (const KnownAnswer& answer : kKnownAnswers) {
    // The sizes lie just below, at and just above the block sizes, 64 bytes for SHA-256 and 128
    // for SHA-512, where buffering of partial blocks is most easily wrong.
    for (size_t piece : {0, 1, 3, 63, 64, 65, 127, 128, 129, 4096}) {
      // Leaves out the million-byte messages, which would need a million calls each.
      if (piece == 1 && answer.message.size() > 1000) continue;
      EXPECT_EQ(answer.hex, HexOf(digest, answer, piece)) << CaseName(answer) << ", " << piece;
    }
  }
}

TEST(DigestTest, AnUnfinishedDigestIsReplacedByBegin) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  Digest digest;
  ASSERT_EQ(0, digest.Begin(DigestAlgorithm::kSha512));
  // These 9 bytes must leave no trace in the next digest, which also changes the algorithm on the
  // same context.
  ASSERT_EQ(0, digest.Update("left over", 9));
  EXPECT_EQ(kKnownAnswers[1].hex, HexOf(digest, kKnownAnswers[1], 0));
}

TEST(DigestTest, UpdateAndFinishWantARunningDigest) {
  if (!kDigestBuiltIn) GTEST_SKIP() << "built without OpenSSL";
  Digest digest;
  DigestValue value;
  // No Begin() has failed, so there is no earlier code to repeat and the call reports its own
  // failure.
  EXPECT_EQ(kDigestFailed, digest.Update("abc", 3));
  EXPECT_STREQ("no digest is running", digest.ErrorText().Text());
  ASSERT_EQ(0, digest.Begin(DigestAlgorithm::kSha256));
  ASSERT_EQ(0, digest.Finish(value));
  // The first Finish() ended the digest and left its result in value; the second must fail and
  // also empty value again.
  EXPECT_EQ(kDigestFailed, digest.Finish(value));
  EXPECT_TRUE(value.Empty());
}

TEST(DigestTest, WithoutOpensslNoDigestIsAvailable) {
  if (kDigestBuiltIn) GTEST_SKIP() << "built with OpenSSL";
  const char reason[] = "--checksum needs OpenSSL, which this build of tugline does not use";
  Digest digest;
  DigestValue value;
  EXPECT_EQ(kDigestUnavailable, digest.Begin(DigestAlgorithm::kSha256));
  EXPECT_STREQ(reason, digest.ErrorText().Text());
  // Both calls repeat the code that the failed Begin() left behind, not kDigestFailed, and they
  // leave its reason in place, which the check after them confirms.
  EXPECT_EQ(kDigestUnavailable, digest.Update("abc", 3));
  EXPECT_EQ(kDigestUnavailable, digest.Finish(value));
  EXPECT_STREQ(reason, digest.ErrorText().Text());
  EXPECT_TRUE(value.Empty());
}

}  // namespace
