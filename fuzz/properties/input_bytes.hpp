// Reads fuzz input front to back; past its end every read yields zeros.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace kelp::fuzz {

class InputBytes {
 public:
  explicit InputBytes(std::span<const std::uint8_t> data) : data_(data) {}

  bool empty() const { return data_.empty(); }

  std::uint8_t byte() {
    if (data_.empty()) return 0;
    const std::uint8_t value = data_.front();
    data_ = data_.subspan(1);
    return value;
  }

  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }

  std::uint64_t u64() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{byte()} << (8 * i);
    return value;
  }

  // Up to `count` bytes, fewer at the end of the input.
  std::span<const std::uint8_t> take(std::size_t count) {
    const auto taken = data_.first(std::min(count, data_.size()));
    data_ = data_.subspan(taken.size());
    return taken;
  }

  std::string text(std::size_t count) {
    const auto taken = take(count);
    return {taken.begin(), taken.end()};
  }

  std::span<const std::uint8_t> rest() { return take(data_.size()); }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace kelp::fuzz
