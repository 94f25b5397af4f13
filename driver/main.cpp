// The tugline executable: only the entry point; the run lives in the driver.
#include <cstdio>

#include "driver/command_line.h"

int main(int argc, char** argv) {
  std::puts(kBannerLine);
  std::puts("");
  CommandLine values;
  ParseCommandLine(argc - 1, argv + 1, values);
  if (values.TargetText == "") {
    std::puts(kUsageLine);
    return 1;
  }
  return 0;
}
