#pragma once
// The one flag that lets at most one AI task (image classification, face clustering) run at a
// time. A command takes it before it starts its job and gives it back after the job has ended,
// whatever the outcome; nobody waits for it. Taking it is an atomic compare-and-swap; the guard
// gives it back when it goes away, so a thrown error can never leave the flag set.
// Any thread.
#include <memory>

namespace orvanta {

// The refusal both AI commands answer while another AI task runs.
inline constexpr const char* AI_TASK_BUSY_ERROR = "已有分类任务在运行，请等待完成或取消后重试";

class AiTaskGuard {
 public:
  // Sets the flag when it is clear; null when another AI task holds it (nothing changed).
  // Shared so that a command can hand it on to the continuation that ends its run.
  static std::shared_ptr<AiTaskGuard> try_acquire();

  AiTaskGuard(const AiTaskGuard&) = delete;
  AiTaskGuard& operator=(const AiTaskGuard&) = delete;
  ~AiTaskGuard();

  // Clears the flag now (before the final answer goes out); later calls do nothing.
  void release();

 private:
  AiTaskGuard() = default;
  bool held_ = true;
};

// Whether an AI task holds the flag.
bool ai_task_running();

}  // namespace orvanta
