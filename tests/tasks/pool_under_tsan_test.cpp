// Under ThreadSanitizer the data-parallel pool runs its work on the thread that asks for it.
// oneTBB's scheduler lives in the system's library, which the sanitizer cannot see into: each
// hand-over of a task to one of its workers would be reported as a race (thousands of them in
// the scans). The jobs' own threads stay as they are: the blocking pool, the command flow, the
// events and a stop from another thread are still checked.
#if defined(__SANITIZE_THREAD__)
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

namespace {

const tbb::global_control one_pool_thread(tbb::global_control::max_allowed_parallelism, 1);

TEST(RuntimeUnderThreadSanitizer, TheDataParallelPoolHasOneThread) {
  EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 1u);
}

}  // namespace
#endif
