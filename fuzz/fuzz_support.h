// What every fuzz target shares: the libFuzzer entry point, which the
// libFuzzer builds drive and the corpus replay runner calls once per file,
// and FuzzCheck for the invariants a target asserts.
//
// Targets keep no state between inputs that could change a later result, so
// an input found by libFuzzer fails the same way when replayed on its own.
#ifndef TUGLINE_FUZZ_FUZZ_SUPPORT_H
#define TUGLINE_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Aborts with the broken invariant's description on standard error. Unlike
// assert it also holds in optimised builds, and libFuzzer, the sanitizers and
// the replay runner all count the abort as a finding.
void FuzzCheck(bool holds, const char* invariant);

#endif  // TUGLINE_FUZZ_FUZZ_SUPPORT_H
