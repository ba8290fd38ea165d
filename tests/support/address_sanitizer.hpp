// KELP_ADDRESS_SANITIZER is defined when the tests are built with
// AddressSanitizer, by GCC or by clang: its shadow memory needs far more
// address space than a test's memory limit leaves.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KELP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELP_ADDRESS_SANITIZER 1
#endif
#endif
