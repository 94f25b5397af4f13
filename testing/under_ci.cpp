/*
 * Compares CI with exactly "true", so an unset variable, "1" or "TRUE" gives false.
 */
#include "testing/under_ci.h"

#include <cstdlib>
#include <cstring>

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}
