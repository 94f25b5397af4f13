// Figures for what a list run does before its first request, not a test:
// reading a list file (CollectDownloads) and settling the downloads' names
// (ResolveOutputNames).
//
//   list_bench [LINES] [folder]     (defaults: 100000, /dev/shm)
//
// For LINES, 2 * LINES and 4 * LINES lines it writes a list into folder
// (URLs of about 60 bytes, every third line with -o, every fifth with
// --checksum sha256, a comment every hundredth, CR LF on every other line)
// and prints the median of five readings and of five resolutions, the time
// per line of each (flat when the work is linear in the list's size) and the
// heap bytes that the read list holds per download. Build it in a Release
// folder:
//   scripts/build.sh build-release -DCMAKE_BUILD_TYPE=Release -DTUGLINE_TESTS=OFF
//   build-release/bench/list_bench
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/download_list.h"
#include "driver/output_names.h"

namespace {

constexpr int kRuns = 5;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool WriteList(const std::string& path, size_t lines) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const std::string checksum = " --checksum sha256:" + std::string(64, 'a');
  for (size_t i = 0; i < lines; ++i) {
    if (i % 100 == 99) {
      std::fputs("# a comment line\n", file);
      continue;
    }
    std::string line =
        "https://mirror.example.org/pub/releases/2026/part-" + std::to_string(i) + ".tar.gz";
    if (i % 3 == 0) line += " -o saved/part-" + std::to_string(i) + ".tgz";
    if (i % 5 == 0) line += checksum;
    line += i % 2 == 0 ? "\r\n" : "\n";
    std::fputs(line.c_str(), file);
  }
  return std::fclose(file) == 0;
}

// Small blocks and those mapped on their own (a large vector) alike.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

bool Measure(const std::string& path, size_t lines) {
  if (!WriteList(path, lines)) return false;
  CommandLine options;
  options.ListFile = path.c_str();
  std::vector<double> reading, naming;
  size_t downloads = 0;
  size_t held = 0;
  for (int run = 0; run < kRuns; ++run) {
    const size_t before = HeapInUse();
    auto start = std::chrono::steady_clock::now();
    const DownloadList list = CollectDownloads(options);
    reading.push_back(SecondsSince(start));
    held = HeapInUse() - before;
    if (!list.Valid()) {
      std::fprintf(stderr, "%s\n", list.ErrorLine.Text());
      return false;
    }
    start = std::chrono::steady_clock::now();
    const OutputNames names = ResolveOutputNames(list.Entries, "downloads");
    naming.push_back(SecondsSince(start));
    if (!names.Valid()) {
      std::fprintf(stderr, "%s\n", names.ErrorLine.Text());
      return false;
    }
    downloads = list.Entries.size();
  }
  const double per_line = 1e9 / static_cast<double>(lines);
  std::printf(
      "%8zu lines  read %7.1f ms (%5.0f ns/line)  names %7.1f ms (%5.0f ns/line)  "
      "%4zu heap bytes/download\n",
      lines, Median(reading) * 1e3, Median(reading) * per_line, Median(naming) * 1e3,
      Median(naming) * per_line, held / downloads);
  unlink(path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t lines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const std::string folder = argc > 2 ? argv[2] : "/dev/shm";
  if (lines == 0) {
    std::fprintf(stderr, "usage: list_bench [LINES] [folder]\n");
    return 1;
  }
  const std::string path = folder + "/list_bench." + std::to_string(getpid()) + ".txt";
  for (size_t factor : {1, 2, 4}) {
    if (!Measure(path, lines * factor)) {
      std::fprintf(stderr, "list_bench: cannot write or read %s\n", path.c_str());
      unlink(path.c_str());
      return 1;
    }
  }
  return 0;
}
