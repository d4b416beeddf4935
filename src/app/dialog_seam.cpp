/*
 * Keeps test answers in one process-wide, first-in first-out queue behind a mutex; taking an
 * answer removes it.
 */
#include "app/dialog_seam.h"

#include <deque>
#include <mutex>

namespace orvanta {
namespace {
struct Queue {
  std::mutex mu;
  std::deque<ojson> answers;
};
Queue& queue() {
  // Never freed, so it stays usable during process exit.
  static Queue* q = new Queue();
  return *q;
}
}  // namespace

void queue_test_dialog_answer(ojson answer) {
  std::lock_guard lock(queue().mu);
  queue().answers.push_back(std::move(answer));
}

std::optional<ojson> take_test_dialog_answer() {
  std::lock_guard lock(queue().mu);
  if (queue().answers.empty()) return std::nullopt;
  ojson a = std::move(queue().answers.front());
  queue().answers.pop_front();
  return a;
}

}  // namespace orvanta
