#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

void FuzzCheck(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\n", invariant);
  std::abort();
}
