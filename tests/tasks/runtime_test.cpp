#include "tasks/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Waits (up to 10 s) until the blocking pool has at least one thread waiting for work.
bool wait_for_an_idle_blocking_thread() {
  for (int i = 0; i < 1000; ++i) {
    if (runtime::blocking_idle_threads() > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// One idle thread, then two jobs posted back to back: the thread woken for the first still
// counts as idle until it runs, and the second job must get a thread of its own rather than
// wait for the first to end.
TEST(Runtime, ASecondJobDoesNotWaitBehindALongOne) {
  std::promise<void> warmed;
  ASSERT_TRUE(runtime::spawn_blocking([&] { warmed.set_value(); }).ok());
  warmed.get_future().wait();
  ASSERT_TRUE(wait_for_an_idle_blocking_thread());

  std::promise<void> trivial_started;
  auto started = trivial_started.get_future().share();
  std::promise<bool> long_saw_it;
  ASSERT_TRUE(runtime::spawn_blocking([&, started] {
                // The long job ends as soon as the trivial one has started, or after 5 s.
                long_saw_it.set_value(started.wait_for(5s) == std::future_status::ready);
              }).ok());
  ASSERT_TRUE(runtime::spawn_blocking([&] { trivial_started.set_value(); }).ok());
  EXPECT_TRUE(long_saw_it.get_future().get()) << "the second job started only after the first ended";
  started.wait();
}

// A task that throws, whatever it throws, does not end its worker or the process.
TEST(Runtime, AThrowingTaskLeavesTheWorkersRunning) {
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(runtime::spawn([] { throw 42; }).ok());
    ASSERT_TRUE(runtime::spawn_blocking([] { throw std::runtime_error("boom"); }).ok());
  }
  std::promise<void> ran, ran_blocking;
  ASSERT_TRUE(runtime::spawn([&] { ran.set_value(); }).ok());
  ASSERT_TRUE(runtime::spawn_blocking([&] { ran_blocking.set_value(); }).ok());
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ran_blocking.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace orvanta
