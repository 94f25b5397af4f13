/*
 * Checks the bytes of an output file against expected digests, one from the command line and
 * others carried by a response head. Hashers, one slot per algorithm, are told how far the file
 * has grown while the body is written, so several expectations of the same algorithm share one
 * computation. FileOpened has to come before ExpectDigestsOf and BodyBytesWritten, since it sets
 * the descriptor and the starting offset they work from. Verify then finishes the hashers and
 * picks a verdict, which Report turns into console lines and an Outcome.
 */
#include "driver/file_check.h"

#include "console/error_lines.h"
#include "digest/checksum_option.h"
#include "digest/digest.h"
#include "http/answer_digests.h"

namespace {

const char kFromChecksum[] = "--checksum";
const char kChecksumOfStandardOutputLine[] =
    "Error: --checksum checks a file, not standard output (-o -)";

}  // namespace

// Returns false only after the reason has been written to the console. The value in expected is
// set only when a checksum was given and passes each test; without the option it keeps what the
// caller put there.
bool ReadChecksumOption(Console& console, const CommandLine& values, DigestValue& expected) {
  if (!values.HasChecksum) return true;
  const ChecksumOption option = ParseChecksumOption(values.ChecksumText.Text());
  if (!option.Valid()) {
    console.WriteLine(option.ErrorLine());
    console.WriteLine(kUsageLine);
    return false;
  }
  // The digest is read back from the file, and the bytes that went to
  // standard output are gone by the time it could fail.
  if (BodyToStandardOutput(values)) {
    console.WriteLine(kChecksumOfStandardOutputLine);
    console.WriteLine(kUsageLine);
    return false;
  }
  if (!kDigestBuiltIn) {
    // The reason is the digest's own, so that it reads the same everywhere.
    Digest digest;
    digest.Begin(option.Expected.Algorithm);
    console.WriteLine("Error: " + digest.ErrorText());
    return false;
  }
  expected = option.Expected;
  return true;
}

FileCheck::FileCheck(const DigestValue& checksum, const Estring* update_of)
    : checksum_(checksum), update_of_(update_of) {
  // Registered before any digest of a response, so it takes entry 0, which Verify relies on to
  // tell it from the others.
  if (HasChecksum()) Expect(checksum_, kFromChecksum);
}

Outcome FileCheck::FileOpened(Console& console, const OutputFile& file) {
  descriptor_ = file.Descriptor();
  // A resumed file already holds bytes that count towards its digest: with a ResumeSize of 1000,
  // the hasher is advanced to 1000 before the first new byte arrives.
  prefix_ = file.Resuming ? file.ResumeSize : 0;
  in_file_ = prefix_;
  if (!HasChecksum() || StartHasher(checksum_.Algorithm)) return Outcome::kComplete;
  WriteErrorLine(console, ErrorLine::kChecksumNotComputed,
                 failure_reason_[IndexOf(checksum_.Algorithm)]);
  return Outcome::kChecksumNotComputed;
}

// Starts an algorithm at most once and remembers the result, so a repeated call is harmless and a
// failed start is not tried again.
bool FileCheck::StartHasher(DigestAlgorithm algorithm) {
  const int index = IndexOf(algorithm);
  if (!started_[index]) {
    started_[index] = true;
    start_codes_[index] = hashers_[index].Start(descriptor_, algorithm);
    if (start_codes_[index] != 0) {
      failure_reason_[index] = hashers_[index].ErrorText();
    } else {
      hashers_[index].Advance(in_file_);
    }
  }
  return start_codes_[index] == 0;
}

void FileCheck::Expect(const DigestValue& value, const char* source) {
  // An empty digest, or one beyond the array's capacity, is dropped silently.
  if (value.Empty() || expected_count_ == kMostExpected) return;
  expected_[expected_count_].Value = value;
  expected_[expected_count_].Source = source;
  ++expected_count_;
}

void FileCheck::ExpectDigestsOf(const ResponseHead& head) {
  const AnswerDigests digests = DigestsOfAnswer(head);
  Expect(digests.Repr.Sha256, "the server's Repr-Digest");
  Expect(digests.Repr.Sha512, "the server's Repr-Digest");
  Expect(digests.Content.Sha256, "the server's Content-Digest");
  Expect(digests.Content.Sha512, "the server's Content-Digest");
  // Start failures are ignored here, as a response's digest that can't be computed doesn't fail
  // the download; Verify skips it.
  for (int i = 0; i < expected_count_; ++i) StartHasher(expected_[i].Value.Algorithm);
}

void FileCheck::BodyBytesWritten(int64_t bytes_written) {
  // The argument is a running total, not an increment: after a prefix of 1000, calls with 500 and
  // 800 give 1500 and 1800.
  in_file_ = prefix_ + bytes_written;
  for (int i = 0; i < kAlgorithms; ++i) {
    if (started_[i] && start_codes_[i] == 0) hashers_[i].Advance(in_file_);
  }
}

void FileCheck::FinishHashers(int64_t final_size) {
  for (int i = 0; i < kAlgorithms; ++i) {
    if (!started_[i] || start_codes_[i] != 0) continue;
    if (hashers_[i].Finish(final_size, actual_[i]) != 0) {
      failure_reason_[i] = hashers_[i].ErrorText();
    }
  }
}

FileVerdict FileCheck::Verify(int64_t final_size) {
  // Only the first call gives a real verdict; a later one has nothing to report and doesn't finish
  // the hashers twice.
  if (verified_) return FileVerdict::kNothingToCheck;
  verified_ = true;
  FinishHashers(final_size);
  for (int i = 0; i < expected_count_; ++i) {
    const Expectation& expected = expected_[i];
    const int index = IndexOf(expected.Value.Algorithm);
    const DigestValue& actual = actual_[index];
    if (actual.Empty()) {
      // --checksum's expectation is always the first.
      if (i > 0 || !HasChecksum()) continue;
      not_computed_reason_ = failure_reason_[index];
      return FileVerdict::kNotComputed;
    }
    if (!SameDigest(expected.Value, actual)) {
      mismatch_ = expected;
      mismatch_actual_ = actual;
      return FileVerdict::kMismatch;
    }
  }
  // Matching digests from a response alone are not announced; only --checksum earns the verified
  // line.
  return HasChecksum() ? FileVerdict::kVerified : FileVerdict::kNothingToCheck;
}

Outcome FileCheck::Report(Console& console, FileVerdict verdict, const Estring& output_name) const {
  switch (verdict) {
    case FileVerdict::kNothingToCheck:
      return Outcome::kComplete;
    case FileVerdict::kVerified:
      console.WriteLine(Estring("Checksum verified: ") + DigestAlgorithmName(checksum_.Algorithm) +
                        " " + DigestHex(checksum_));
      return Outcome::kComplete;
    case FileVerdict::kMismatch:
      WriteErrorLine(console, ErrorLine::kChecksumMismatch,
                     DigestAlgorithmName(mismatch_.Value.Algorithm));
      console.WriteLine("Expected: " + DigestHex(mismatch_.Value) + " (" + mismatch_.Source + ")");
      console.WriteLine("Actual:   " + DigestHex(mismatch_actual_));
      // With update_of_ set, the message speaks of the older file that remains, otherwise of the
      // mismatching file itself.
      console.WriteLine(update_of_ != nullptr
                            ? "The new version is removed; " + *update_of_ + " stays as it was"
                            : "The file is kept; remove " + output_name + " to download it again");
      return Outcome::kChecksumMismatch;
    case FileVerdict::kNotComputed:
      WriteErrorLine(console, ErrorLine::kChecksumNotComputed, not_computed_reason_);
      return Outcome::kChecksumNotComputed;
  }
  return Outcome::kComplete;
}

void FileCheck::Abandon() {
  for (FileHasher& hasher : hashers_) hasher.Abandon();
}
