#include "common/poison_lock.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace talvex {
namespace {

TEST(PoisonLock, AnExceptionWhileHeldPoisonsLaterTakers) {
  PoisonLock<int> lock(1);
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = lock.lock();
        **guard = 3;
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_FALSE(lock.lock().has_value());
  EXPECT_EQ(*lock.lock_ignoring_poison(), 3);
}

}  // namespace
}  // namespace talvex
