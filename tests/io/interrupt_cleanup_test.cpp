/*
 * Checks the fixed table of cleanup slots: a claim past CLEANUP_SLOTS throws std::runtime_error, a
 * release lets the next claim succeed, a moved slot stays held until its new owner releases it,
 * and destroying held slots frees them all.
 */
#include "io/interrupt_cleanup.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kelp {
namespace {

TEST(InterruptCleanup, TableRefusesOneSlotTooManyAndTakesItOnceOneIsFree) {
  std::vector<CleanupSlot> taken;
  const InterruptBlock block;
  for (std::size_t i = 0; i < CLEANUP_SLOTS; ++i) taken.push_back(CleanupSlot::claim());
  EXPECT_THROW(CleanupSlot::claim(), std::runtime_error);
  taken.back().release();
  EXPECT_NO_THROW(taken.back() = CleanupSlot::claim());
  CleanupSlot moved = std::move(taken.front());  // the slot moves, it is not freed twice
  EXPECT_THROW(CleanupSlot::claim(), std::runtime_error);
  taken.clear();
  moved.release();
  std::vector<CleanupSlot> again;
  for (std::size_t i = 0; i < CLEANUP_SLOTS; ++i) again.push_back(CleanupSlot::claim());
}

}  // namespace
}  // namespace kelp
