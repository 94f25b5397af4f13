// FileCheck: whether the output file, once whole, holds the bytes expected
// of it: the digest that --checksum gives, and those that the answer's head
// names (answer_digests.h). One FileHasher per algorithm reads the file
// behind the writer, from byte 0: the one of --checksum as soon as the file
// is open, so that a resumed prefix is hashed while the request is on its
// way; one for a server's digest as soon as the head names it, before the
// body's first byte. The transfer tells it each block (BodyObserver).
//
// A digest that differs from one expected fails the run (kChecksumMismatch)
// with the lines
//
//   Error: checksum mismatch: sha256
//   Expected: HEX (--checksum)          or (the server's Repr-Digest)
//   Actual:   HEX
//   The file is kept; remove NAME to download it again
//
// or, as the last line for the update file of NAME that --update made
// (update_run.h), which is removed then, "The new version is removed; NAME
// stays as it was".
//
// The digest of --checksum, when it matches, adds "Checksum verified: sha256
// HEX"; a server's digest that matches adds nothing. A digest that cannot
// be computed (OpenSSL cannot be loaded, the file cannot be read back)
// fails the run when --checksum asked for it ("Error: checksum not
// computed: REASON", kChecksumNotComputed); a server's is then left
// unchecked, as a build without OpenSSL leaves it.
//
// The object owns its hashers and cannot be copied.
#ifndef TUGLINE_DRIVER_FILE_CHECK_H
#define TUGLINE_DRIVER_FILE_CHECK_H

#include <cstdint>

#include "body/body_observer.h"
#include "console/console.h"
#include "digest/digest_value.h"
#include "digest/file_hasher.h"
#include "driver/command_line.h"
#include "file/output_file.h"
#include "http/response_head.h"
#include "http/run_outcome.h"
#include "text/estring.h"

// What a look at the whole file found.
enum class FileVerdict {
  kNothingToCheck,  // no digest was expected, or only a server's, which matched
  kVerified,        // the digest of --checksum matches, and every other one
  kMismatch,        // a digest expected differs from the file's
  kNotComputed,     // the digest of --checksum could not be computed
};

// The digest that --checksum asks for, Empty() without the option. A value
// that cannot be used ends the run before anything else: a malformed one
// with its error line and the usage line, one that this build cannot
// compute with the reason. False then, after those lines on the console.
bool ReadChecksumOption(Console& console, const CommandLine& values, DigestValue& expected);

class FileCheck : public BodyObserver {
 public:
  // update_of: the output file whose update file the check is of; nullptr
  // for a file of its own. Not owned; outlives the check.
  explicit FileCheck(const DigestValue& checksum, const Estring* update_of = nullptr);

  bool HasChecksum() const { return !checksum_.Empty(); }
  // Right after the output file is opened: hashes it from byte 0 for
  // --checksum. kChecksumNotComputed, after its line on the console, when
  // its digest cannot be computed; else kComplete.
  Outcome FileOpened(Console& console, const OutputFile& file);
  // Before the body of an answer goes into the file: the server's digests
  // to check it against.
  void ExpectDigestsOf(const ResponseHead& head);
  void BodyBytesWritten(int64_t bytes_written) override;
  // The file holds final_size bytes and will hold no more: waits for the
  // hashers and compares. Once per run; kNothingToCheck after the first.
  FileVerdict Verify(int64_t final_size);
  // The lines of verdict on the console, and its outcome: kComplete unless
  // it fails the run.
  Outcome Report(Console& console, FileVerdict verdict, const Estring& output_name) const;
  // Stops the hashers without a digest; the file is not checked.
  void Abandon();

 private:
  struct Expectation {
    DigestValue Value;
    const char* Source = "";  // as the "Expected:" line names it
  };
  static constexpr int kAlgorithms = 2;
  static constexpr int kMostExpected = 5;  // --checksum and two of each field

  static int IndexOf(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::kSha256 ? 0 : 1;
  }
  // The hasher of algorithm, started on the file if it was not, with the
  // bytes the file holds so far announced; false when it cannot run.
  bool StartHasher(DigestAlgorithm algorithm);
  void Expect(const DigestValue& value, const char* source);
  void FinishHashers(int64_t final_size);

  const DigestValue checksum_;
  const Estring* const update_of_;
  FileHasher hashers_[kAlgorithms];
  bool started_[kAlgorithms] = {};
  int start_codes_[kAlgorithms] = {};
  DigestValue actual_[kAlgorithms];
  Estring failure_reason_[kAlgorithms];
  Expectation expected_[kMostExpected];
  int expected_count_ = 0;
  int descriptor_ = -1;
  int64_t prefix_ = 0;     // the bytes the file held before this run's body
  int64_t in_file_ = 0;    // the bytes the file holds now
  bool verified_ = false;  // Verify() ran
  // What Report() writes about a failing verdict.
  Expectation mismatch_;
  DigestValue mismatch_actual_;
  Estring not_computed_reason_;
};

#endif  // TUGLINE_DRIVER_FILE_CHECK_H
