// Replays fuzz inputs without libFuzzer, so that the seed corpus is an
// ordinary regression test in every build. Each argument is a file or a
// folder; every regular file of a folder is run, in name order. A broken
// invariant or a sanitizer report aborts the run; finding no input at all is
// a failure too, so that a missing corpus cannot pass for a clean one.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputFiles(const fs::path& argument) {
  std::vector<fs::path> files;
  std::error_code error;
  if (!fs::is_directory(argument, error)) {
    if (fs::is_regular_file(argument, error)) files.push_back(argument);
    return files;
  }
  for (fs::directory_iterator entry(argument, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->is_regular_file(error)) files.push_back(entry->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  int inputs = 0;
  for (int i = 1; i < argc; ++i) {
    for (const fs::path& file : InputFiles(argv[i])) {
      std::fprintf(stderr, "Running: %s\n", file.c_str());
      std::vector<uint8_t> bytes = ReadBytes(file);
      // libFuzzer never passes a null pointer, not even for an empty input.
      static const uint8_t kEmpty[1] = {0};
      LLVMFuzzerTestOneInput(bytes.empty() ? kEmpty : bytes.data(), bytes.size());
      ++inputs;
    }
  }
  std::fprintf(stderr, "Replayed %d inputs\n", inputs);
  return inputs > 0 ? 0 : 1;
}
