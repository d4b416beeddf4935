/*
 * Tests the steps that file commands share: checking paths, running a job off the calling thread,
 * cancelling it by name and delivering one answer. Jobs and answer callbacks run on other threads,
 * so the tests pass results back through promises and wait on their futures. The set of running
 * operations and the blocking pool are process-wide, which is why each test waits for its jobs to
 * answer before it ends.
 */
#include "commands/flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/recording.h"
#include "tasks/runtime.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PathChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvanta-flow-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "file.jpg") << "x";
    // The check is expected to follow links, so this one must be refused just like the folder it
    // points to.
    fs::create_directory_symlink(dir_ / "folder", dir_ / "link-to-folder");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PathChecks, Table) {
  const std::string d = dir_.string();
  struct Case {
    // Folders only have to be absolute here; files must be absolute and must not be directories.
    std::vector<std::string> dirs, files;
    std::string error;  // empty: passes
  };
  std::vector<Case> cases = {
      {{"photos\\out"}, {}, "非法目录（必须是绝对路径）: photos\\out"},
      {{"relative/dir"}, {}, "非法目录（必须是绝对路径）: relative/dir"},
      {{d}, {d + "/file.jpg"}, ""},
      {{d}, {d + "/missing.jpg"}, ""},  // unreadable metadata passes
      {{d}, {"file.jpg"}, "非法路径（必须是绝对路径）: file.jpg"},
      {{d}, {d + "/folder"}, "拒绝操作目录: " + d + "/folder"},
      {{d}, {d + "/link-to-folder"}, "拒绝操作目录: " + d + "/link-to-folder"},
      // folders first, then files in order: the first failure wins
      {{"rel"}, {d + "/folder"}, "非法目录（必须是绝对路径）: rel"},
      {{d}, {d + "/file.jpg", "b.jpg", d + "/folder"}, "非法路径（必须是绝对路径）: b.jpg"},
  };
  for (const auto& c : cases) {
    auto e = check_paths(c.dirs, c.files);
    EXPECT_EQ(e.error, c.error);
  }
}

TEST(Flow, RunBlockingTaskUnregistersBeforeTheAnswer) {
  // Both values are read inside the callbacks. Asking after the answer had reached the test would
  // not show whether the operation was unregistered before or after it.
  std::promise<bool> running_at_answer;
  std::promise<bool> running_during_job;
  run_blocking_task(
      "organize",
      [&](const CancelToken&) {
        running_during_job.set_value(has_running_operations());
        return Outcome::success(ojson(42));
      },
      [&](Outcome out) {
        EXPECT_EQ(out.value, ojson(42));
        running_at_answer.set_value(has_running_operations());
      });
  EXPECT_TRUE(running_during_job.get_future().get());
  EXPECT_FALSE(running_at_answer.get_future().get());
}

TEST(Flow, CancelMarksTheJobAndALateMarkKeepsTheValue) {
  // A job that honours the mark at its check point.
  std::promise<void> started;
  std::promise<Outcome> result;
  run_blocking_task(
      "fix-date",
      [&](const CancelToken& token) {
        // Lets the test cancel only once the job is running, so the mark meets a live job.
        started.set_value();
        while (!token.is_cancelled()) std::this_thread::sleep_for(1ms);
        // The job itself turns the mark into the cancelled error; the token only tells it that the
        // mark is set.
        return Outcome::failure(cancelled_error());
      },
      [&](Outcome out) { result.set_value(std::move(out)); });
  started.get_future().wait();
  cancel_running_operations(std::string("fix-date"));
  auto out = result.get_future().get();
  EXPECT_EQ(out.error.value_or(""), "[CANCELLED] 用户已取消操作");

  // A mark that comes after the job ended its work does not turn its value into an error.
  std::promise<Outcome> late;
  run_blocking_task(
      "write-gps",
      [&](const CancelToken&) {
        // The job cancels its own name just before it returns, which gives a late mark without
        // depending on thread timing.
        cancel_running_operations(std::string("write-gps"));
        return Outcome::success(ojson::array());
      },
      [&](Outcome o) { late.set_value(std::move(o)); });
  auto l = late.get_future().get();
  EXPECT_TRUE(l.ok());
  EXPECT_EQ(l.value, ojson::array());
}

// Covers the named and the unnamed way to run a job. The exception's what() text follows the fixed
// prefix in the answer.
TEST(Flow, AThrowingJobIsAnAbnormalEnd) {
  std::promise<Outcome> scoped, plain;
  run_blocking_task(
      "rename", [](const CancelToken&) -> Outcome { throw std::runtime_error("磁盘错误"); },
      [&](Outcome o) { scoped.set_value(std::move(o)); });
  run_blocking_unscoped([]() -> Outcome { throw std::bad_alloc(); }, [&](Outcome o) { plain.set_value(std::move(o)); });
  EXPECT_EQ(scoped.get_future().get().error.value_or(""), "任务执行异常: 磁盘错误");
  EXPECT_EQ(plain.get_future().get().error.value_or(""), "任务执行异常: std::bad_alloc");
  // The named job must be unregistered after a throw as well, or it would count as running for the
  // rest of the process.
  EXPECT_FALSE(has_running_operations());
}

TEST(Flow, NoThreadForTheJobIsAnsweredNotLost) {
  auto sink = std::make_shared<testing::RecordingReply>();
  Reply reply(sink);
  // Under ctest each test runs in a fresh process, where the blocking pool has no thread yet:
  // the refused start must then be the answer.
  if (runtime::blocking_threads() == 0) {
    // Makes the next thread start fail. With an empty pool no other thread could take the job.
    runtime::fail_next_thread_starts(1);
    run_and_answer(
        "move", [](const CancelToken&) { return Outcome::success(1); }, reply);
    auto a = sink->wait();
    EXPECT_FALSE(a.ok);
    // rfind with position 0 is a prefix test; the system's text after the colon is left open.
    EXPECT_EQ(testing::error_text(a).rfind("OS can't spawn worker thread: ", 0), 0u) << a.text;
    EXPECT_FALSE(has_running_operations());
    EXPECT_EQ(sink->count(), 1u);
    return;
  }
  // With live but busy threads the job waits for one of them and still gets its answer.
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> busy{0};
  const std::size_t n = runtime::blocking_threads();
  for (std::size_t i = 0; i < n; ++i) {
    // Fills every pool thread with a job that blocks on the shared gate, so none is idle when the
    // real job arrives.
    runtime::spawn_blocking([gate, &busy] {
      busy++;
      gate.wait();
    });
  }
  while (busy.load() < static_cast<int>(n)) std::this_thread::sleep_for(1ms);
  // A thread start tried for the new job is refused, which leaves it to the existing threads.
  runtime::fail_next_thread_starts(1);
  run_and_answer(
      "move", [](const CancelToken&) { return Outcome::success(1); }, reply);
  // Takes back a refusal that was not used, so it cannot hit a later thread start.
  runtime::fail_next_thread_starts(0);
  // Opened only after the job was handed in; earlier, an idle thread could have taken it and the
  // waiting would go untested.
  release.set_value();
  auto a = sink->wait();
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(sink->count(), 1u);
}

}  // namespace
}  // namespace orvanta
