/*
 * Runs a coreutils checksum command through the shell and keeps the first word it prints; bytes in
 * memory go through a temporary file first.
 */
#include "testing/tool_digest.h"

#include <cstdio>

#include "testing/temp_dir.h"

std::string ToolDigest(const std::string& algorithm, const std::string& path) {
  std::string command = algorithm + "sum '" + path + "'";
  std::FILE* tool = popen(command.c_str(), "r");
  if (tool == nullptr) return "";
  // Room for the 128 hexadecimal digits of SHA-512 and the terminator.
  char hex[129] = {};
  const int read = std::fscanf(tool, "%128s", hex);
  pclose(tool);
  return read == 1 ? hex : "";
}

std::string ToolDigestOf(const std::string& algorithm, const std::string& bytes) {
  TempDir dir;
  WriteFile(dir.File("bytes"), bytes);
  return ToolDigest(algorithm, dir.File("bytes"));
}
