#include "tasks/ai_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvanta {
namespace {

TEST(AiTaskFlag, OneHolderAtATimeAndEveryPathGivesItBack) {
  ASSERT_FALSE(ai_task_running());
  {
    auto first = AiTaskGuard::try_acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(ai_task_running());
    EXPECT_EQ(AiTaskGuard::try_acquire(), nullptr);  // refused, and the holder keeps it
    EXPECT_TRUE(ai_task_running());
    first->release();
    EXPECT_FALSE(ai_task_running());
    auto second = AiTaskGuard::try_acquire();
    ASSERT_NE(second, nullptr);
    first.reset();  // a released guard going away does not clear another holder's flag
    EXPECT_TRUE(ai_task_running());
  }
  EXPECT_FALSE(ai_task_running());  // the last holder went away

  // A thrown error on the way never leaves the flag set.
  try {
    auto guard = AiTaskGuard::try_acquire();
    ASSERT_NE(guard, nullptr);
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(ai_task_running());
  EXPECT_NE(AiTaskGuard::try_acquire(), nullptr);
}

}  // namespace
}  // namespace orvanta
