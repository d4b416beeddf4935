#include "tasks/ai_task.h"

#include <atomic>

namespace orvanta {
namespace {

std::atomic<bool> g_ai_task_running{false};

}  // namespace

std::shared_ptr<AiTaskGuard> AiTaskGuard::try_acquire() {
  bool expected = false;
  if (!g_ai_task_running.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return nullptr;
  return std::shared_ptr<AiTaskGuard>(new AiTaskGuard());
}

AiTaskGuard::~AiTaskGuard() { release(); }

void AiTaskGuard::release() {
  if (!held_) return;
  held_ = false;
  g_ai_task_running.store(false, std::memory_order_release);
}

bool ai_task_running() { return g_ai_task_running.load(std::memory_order_acquire); }

}  // namespace orvanta
