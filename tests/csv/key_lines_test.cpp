#include "csv/key_lines.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp {
namespace {

TEST(KeyLines, FirstUseOfEachKeyThroughGrowthAndClear) {
  KeyLines keys;
  // Enough keys to grow the table many times; keys of every length up to 15.
  const auto key_of = [](std::size_t n) {
    std::string key = std::to_string(n);
    key.append(n % 9, 'k');
    return key;
  };
  for (std::size_t n = 0; n < 5000; ++n) {
    ASSERT_EQ(keys.insert(key_of(n), {n + 1, n % 2 == 0}), std::nullopt) << key_of(n);
  }
  for (std::size_t n = 0; n < 5000; ++n) {
    const auto first = keys.insert(key_of(n), {9999, false});
    ASSERT_TRUE(first) << key_of(n);
    EXPECT_EQ(first->line, n + 1);
    EXPECT_EQ(first->declares_namespace, n % 2 == 0);
  }
  // A prefix, and the empty key, are keys of their own.
  EXPECT_EQ(keys.insert("1kk", {1, false}), std::nullopt);
  EXPECT_EQ(keys.insert("", {2, false}), std::nullopt);
  EXPECT_EQ(keys.insert("", {3, false})->line, 2u);
  keys.clear();
  EXPECT_EQ(keys.insert(key_of(7), {4, false}), std::nullopt);
}

}  // namespace
}  // namespace kelp
