/*
 * Keeps one process-wide atomic flag, which try_acquire turns from false to true in a single step
 * and which the guard's release or destructor clears again.
 */
#include "tasks/ai_task.h"

#include <atomic>

namespace orvanta {
namespace {

// The flag itself: false while no AI task runs.
std::atomic<bool> AI_TASK_RUNNING{false};

}  // namespace

std::shared_ptr<AiTaskGuard> AiTaskGuard::try_acquire() {
  bool expected = false;
  if (!AI_TASK_RUNNING.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return nullptr;
  return std::shared_ptr<AiTaskGuard>(new AiTaskGuard());
}

AiTaskGuard::~AiTaskGuard() { release(); }

void AiTaskGuard::release() {
  // A repeated call must stop here, or it would clear the flag while a later guard holds it.
  if (!held_) return;
  held_ = false;
  AI_TASK_RUNNING.store(false, std::memory_order_release);
}

bool ai_task_running() { return AI_TASK_RUNNING.load(std::memory_order_acquire); }

}  // namespace orvanta
