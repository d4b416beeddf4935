/*
 * Checks the registry of running operations: a token from register_operation counts as running
 * while someone holds it, and its entry leaves the registry through unregister_operation. Other
 * tests cover the marker in the cancellation text and many threads sharing the registry.
 */
#include "tasks/cancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orvanta {
namespace {

TEST(Cancel, DeadEntriesAreSweptOnUnregister) {
  auto keep = register_operation("move");
  { auto dropped = register_operation("rename"); }  // dies without unregistering
  // The entry whose token has died still counts towards the size until the next unregister.
  EXPECT_EQ(cancel_registry_size(), 2u);
  EXPECT_TRUE(has_running_operations());
  auto other = register_operation("fix-date");
  unregister_operation(other);
  EXPECT_EQ(cancel_registry_size(), 1u);  // the dead "rename" entry went too
  unregister_operation(keep);
  EXPECT_EQ(cancel_registry_size(), 0u);
  EXPECT_FALSE(has_running_operations());
}

TEST(Cancel, MarkerText) {
  EXPECT_EQ(cancelled_error(), "[CANCELLED] 用户已取消操作");
  // The bracketed marker is found anywhere in the text; the bare word is not enough.
  EXPECT_TRUE(is_cancelled_error("x [CANCELLED] y"));
  EXPECT_FALSE(is_cancelled_error("任务执行异常: cancelled"));
}

// Many threads registering, unregistering and cancelling at once (also run under ThreadSanitizer).
TEST(CancelStress, ConcurrentRegisterUnregisterCancel) {
  std::atomic<bool> stop{false};
  std::atomic<int> seen_cancel{0};
  std::vector<std::thread> threads;
  const char* scopes[] = {"organize", "rename", "cleanup", "faces"};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 4 == 3) {
          // Threads 3 and 7 only cancel: even rounds pass no scope, odd ones "rename" (i % 4 == 1)
          // or "faces" (i % 4 == 3).
          cancel_running_operations(i % 2 ? std::optional<std::string>(scopes[i % 4]) : std::nullopt);
          continue;
        }
        auto tok = register_operation(scopes[(t + i) % 4]);
        if (tok->is_cancelled()) seen_cancel++;
        (void)has_running_operations();
        unregister_operation(tok);
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  EXPECT_FALSE(has_running_operations());
  EXPECT_EQ(cancel_registry_size(), 0u);
}

}  // namespace
}  // namespace orvanta
