#include "driver/command_line.h"

const char kBannerLine[] =
    "Tugline 0.20 - resumable HTTP/1.1 downloads from the command line";
const char kUsageLine[] = "Usage: tugline URL [-p proxy_url] [-o output_file]";

void ParseCommandLine(int count, const char* const* arguments, CommandLine& values) {
  for (int i = 0; i < count; ++i) {
    Estring argument(arguments[i]);
    bool has_value = i + 1 < count;
    if (argument == "-p" && has_value) {
      values.ProxyText = arguments[++i];
    } else if (argument == "-o" && has_value) {
      values.OutputName = arguments[++i];
    } else if (argument == "-h") {
      values.HeadOnly = true;
    } else if (argument == "-q") {
      values.Quiet = true;
    } else {
      values.TargetText = argument;
    }
  }
}
