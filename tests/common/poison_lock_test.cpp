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

TEST(PoisonSharedLock, OnlyAFailingWriterPoisons) {
  PoisonSharedLock<int> lock(1);
  EXPECT_THROW(
      {
        auto reader = lock.read();
        ASSERT_TRUE(reader);
        auto second = lock.read();  // readers share
        ASSERT_TRUE(second);
        throw std::runtime_error("reader failed");
      },
      std::runtime_error);
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_THROW(
      {
        auto writer = lock.write();
        **writer = 2;
        throw std::runtime_error("writer failed");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_FALSE(lock.read().has_value());
  EXPECT_FALSE(lock.write().has_value());
}

}  // namespace
}  // namespace talvex
