// Figures for the digest of a download, not a test: how fast Digest hashes
// on its own, and how much wall time FileHasher adds to a writer that it
// follows.
//
//   digest_bench [MiB] [folder]     (defaults: 1024, /dev/shm)
//
// 1. SHA-256 and SHA-512 of MiB mebibytes through Digest alone, from one
//    block in memory: GiB/s.
// 2. A writer that writes MiB mebibytes in blocks of 1 MiB into a new file in
//    folder (RAM-backed by default, so that a disk does not set the pace),
//    alone and with a FileHasher behind it until Finish() returns: the wall
//    times and their ratio. The writer stands for the fastest possible
//    download; a network only slows the writer, which leaves the hasher more
//    room.
// Each figure is the median of five runs. Build it in a Release folder:
//   scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DTUGLINE_TESTS=OFF
//   build-release/bench/digest_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "digest/file_hasher.h"

namespace {

constexpr size_t kBlock = 1024 * 1024;
constexpr int kRuns = 5;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool HashInMemory(DigestAlgorithm algorithm, const std::vector<char>& block, size_t blocks,
                  double& seconds) {
  Digest digest;
  DigestValue value;
  auto start = std::chrono::steady_clock::now();
  if (digest.Begin(algorithm) != 0) return false;
  for (size_t i = 0; i < blocks; ++i) {
    if (digest.Update(block.data(), block.size()) != 0) return false;
  }
  if (digest.Finish(value) != 0) return false;
  seconds = SecondsSince(start);
  return true;
}

bool WriteAll(int descriptor, const char* data, size_t count) {
  while (count > 0) {
    ssize_t written = write(descriptor, data, count);
    if (written <= 0) return false;
    data += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

// Writes the file, with a hasher behind the writer when hashed; the time
// runs from the file's creation to the digest (or the last write).
bool WriteFile(const std::string& path, const std::vector<char>& block, size_t blocks, bool hashed,
               DigestAlgorithm algorithm, double& seconds) {
  unlink(path.c_str());
  auto start = std::chrono::steady_clock::now();
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  if (descriptor < 0) return false;
  FileHasher hasher;
  bool good = !hashed || hasher.Start(descriptor, algorithm) == 0;
  for (size_t i = 0; good && i < blocks; ++i) {
    good = WriteAll(descriptor, block.data(), block.size());
    if (hashed) hasher.Advance(static_cast<int64_t>((i + 1) * block.size()));
  }
  DigestValue value;
  if (good && hashed) good = hasher.Finish(static_cast<int64_t>(blocks * block.size()), value) == 0;
  if (!good && hashed) std::fprintf(stderr, "%s\n", hasher.ErrorText().Text());
  seconds = SecondsSince(start);
  close(descriptor);
  unlink(path.c_str());
  return good;
}

void PrintInMemory(const std::vector<char>& block, size_t blocks) {
  for (DigestAlgorithm algorithm : {DigestAlgorithm::kSha256, DigestAlgorithm::kSha512}) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
      double seconds = 0;
      if (!HashInMemory(algorithm, block, blocks, seconds)) {
        std::printf("%s: no digest available\n", DigestAlgorithmName(algorithm));
        return;
      }
      times.push_back(seconds);
    }
    const double gib = static_cast<double>(blocks) / 1024;
    std::printf("Digest alone, %-6s %8.3f s %8.2f GiB/s\n", DigestAlgorithmName(algorithm),
                Median(times), gib / Median(times));
  }
}

// The writer alone and with each hasher, in turns, so that a slow moment of
// the machine hits each of them alike.
bool PrintFollowing(const std::string& path, const std::vector<char>& block, size_t blocks) {
  std::vector<double> alone, sha256, sha512;
  for (int run = 0; run < kRuns; ++run) {
    double seconds = 0;
    if (!WriteFile(path, block, blocks, false, DigestAlgorithm::kSha256, seconds)) return false;
    alone.push_back(seconds);
    if (!WriteFile(path, block, blocks, true, DigestAlgorithm::kSha256, seconds)) return false;
    sha256.push_back(seconds);
    if (!WriteFile(path, block, blocks, true, DigestAlgorithm::kSha512, seconds)) return false;
    sha512.push_back(seconds);
  }
  std::printf("Writer alone          %8.3f s\n", Median(alone));
  std::printf("Writer + sha256 hasher %7.3f s   ratio %.2f\n", Median(sha256),
              Median(sha256) / Median(alone));
  std::printf("Writer + sha512 hasher %7.3f s   ratio %.2f\n", Median(sha512),
              Median(sha512) / Median(alone));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const std::string folder = argc > 2 ? argv[2] : "/dev/shm";
  if (mib == 0) {
    std::fprintf(stderr, "usage: digest_bench [MiB] [folder]\n");
    return 1;
  }
  std::vector<char> block(kBlock);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
  std::printf("%zu MiB, median of %d runs, file in %s\n", mib, kRuns, folder.c_str());
  PrintInMemory(block, mib);
  if (!PrintFollowing(folder + "/digest_bench.out", block, mib)) {
    std::fprintf(stderr, "digest_bench: the file in %s could not be written and hashed\n",
                 folder.c_str());
    return 1;
  }
  return 0;
}
