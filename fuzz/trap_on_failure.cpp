// The fuzz targets' answer to a broken property: say what broke, then trap
// so that libFuzzer reports the input as a crash and keeps it.
#include <cstdio>
#include <iostream>

#include "properties.hpp"

namespace kelp::fuzz {

void property_failed(const std::string& what) {
  std::fprintf(stderr, "\n==== fuzz property broken: %s\n", what.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace kelp::fuzz

// The builder prints "Error:" for every InputError; keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ios::sync_with_stdio(true);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}
