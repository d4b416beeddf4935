#include "tasks/runtime.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "util/exceptions.h"
#include "util/log.h"

namespace orvanta::runtime {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLogTarget = "orvanta::tasks";

constexpr std::size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingIdle = 10s;

std::atomic<int> g_fail_starts{0};

// Runs one task or job; whatever it throws ends here, not in the thread. The bodies the
// commands hand in answer their own failures, so this only logs.
void run_guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    log::error(kLogTarget, "任务执行异常: {}", exception_text(std::current_exception()));
  }
}

// Starts a detached thread, or answers the OS's refusal as text.
Status start_thread(std::function<void()> body) {
  if (g_fail_starts.load() > 0 && g_fail_starts.fetch_sub(1) > 0) {
    return Status::failure(
        fmt::format("OS can't spawn worker thread: {}", "Resource temporarily unavailable (os error 11)"));
  }
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Status::failure(fmt::format("OS can't spawn worker thread: {}", e.what()));
  }
  return Status::success();
}

std::size_t worker_count() {
  if (const char* v = std::getenv("ORVANTA_WORKER_THREADS")) {
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && n > 0 && n <= 1024) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// The fixed pool of command futures. Made on first use and never destroyed: threads may still
// be running when the process ends.
class WorkerPool {
 public:
  Status post(std::function<void()> task) {
    std::unique_lock lock(mu_);
    if (started_ < wanted_) {
      // Start the missing threads now; a failure leaves the pool smaller.
      Status last_error;
      while (started_ < wanted_) {
        Status started = start_thread([this] { loop(); });
        if (!started.ok()) {
          last_error = started;
          break;
        }
        ++started_;
      }
      if (started_ == 0) return last_error;
    }
    queue_.push_back(std::move(task));
    cv_.notify_one();
    return Status::success();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_guarded(task);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t wanted_ = worker_count();
  std::size_t started_ = 0;
};

// The elastic pool of long jobs: a thread per job up to the cap, idle threads end after a while.
class BlockingPool {
 public:
  Status post(std::function<void()> job) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(job));
    if (idle_ > 0) cv_.notify_one();
    // A thread already woken counts as idle until it takes its job, so only a queue longer
    // than the idle threads is sure to have a thread for every job.
    if (queue_.size() <= idle_) return Status::success();
    if (threads_ >= kMaxBlockingThreads) return Status::success();  // waits for a free thread
    ++threads_;
    Status started = start_thread([this] { loop(); });
    if (!started.ok()) {
      --threads_;
      if (threads_ == 0) {
        queue_.pop_back();
        return started;
      }
      // Another thread will take it when it is free.
    }
    return Status::success();
  }

  std::size_t threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }
  std::size_t idle() {
    std::lock_guard lock(mu_);
    return idle_;
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, kBlockingIdle, [&] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(job);
      job = nullptr;  // release captures before taking the lock again
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

WorkerPool& workers() {
  static WorkerPool* pool = new WorkerPool();
  return *pool;
}

BlockingPool& blocking() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace

Status spawn(std::function<void()> task) { return workers().post(std::move(task)); }

Status spawn_blocking(std::function<void()> job) { return blocking().post(std::move(job)); }

std::size_t blocking_threads() { return blocking().threads(); }

std::size_t blocking_idle_threads() { return blocking().idle(); }

void fail_next_thread_starts(int n) { g_fail_starts.store(n); }

}  // namespace orvanta::runtime
