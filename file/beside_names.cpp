#include "file/beside_names.h"

BesideNames BesideNamesOf(const Estring& output_name) {
  const std::string name = output_name.Text();
  const size_t slash = name.rfind('/');
  BesideNames names;
  names.Folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  names.Prefix = "." + name.substr(slash == std::string::npos ? 0 : slash + 1) + ".tugline-";
  return names;
}
