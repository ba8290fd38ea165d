// Large buffers backed by large pages where the system offers them. In some
// virtual machines a page fault costs over ten microseconds, and a buffer of
// tens of megabytes in small pages takes thousands of them: more than the
// reading it serves. Room reserved and never written costs no memory, so the
// reader reserves what an image could need at most.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelp {

// Asks for large pages behind `bytes` bytes at `data` that are not written yet.
inline void prefer_large_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t PAGE = 4096;
  constexpr std::size_t WORTH_IT = std::size_t{2} << 20;  // one large page
  if (bytes < WORTH_IT) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + PAGE - 1) & ~(PAGE - 1);
  const std::uintptr_t end = (start + bytes) & ~(PAGE - 1);
  // Advice only: where it is not taken, small pages serve as well.
  // The aligned start as a pointer into the buffer, not one made from a number.
  auto* first = const_cast<char*>(static_cast<const char*>(data)) + (begin - start);
  if (end > begin) ::madvise(first, end - begin, MADV_HUGEPAGE);
}

// Reserves room for `count` elements in an empty vector, in large pages.
template <typename T>
void reserve_large(std::vector<T>& buffer, std::size_t count) {
  buffer.reserve(count);
  prefer_large_pages(buffer.data(), buffer.capacity() * sizeof(T));
}

}  // namespace kelp
