#pragma once
// The task runtime: a fixed worker pool (one thread per logical processor, or
// ORVANTA_WORKER_THREADS) for command futures, and an elastic blocking pool (at most 512
// threads) for long jobs. Continuation style: no worker ever waits for a job.
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace orvanta::runtime {

// Runs `task` on a worker. Fails with "OS can't spawn worker thread: {}" when the pool could
// not be started; the task is then not run.
Status spawn(std::function<void()> task);

// Runs `job` on the blocking pool. Same error as spawn when no thread can be had.
Status spawn_blocking(std::function<void()> job);

// Threads in the blocking pool right now, and those of them waiting for a job (tests, diagnostics).
std::size_t blocking_threads();
std::size_t blocking_idle_threads();

// Test seam: make the next `n` thread starts fail as if the OS refused them.
void fail_next_thread_starts(int n);

}  // namespace orvanta::runtime
