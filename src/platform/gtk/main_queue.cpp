#include "platform/gtk/main_queue.h"

#include <glib.h>

#include "platform/gtk/gtk_shell_private.h"

namespace orvanta::platform::gtk {

MainQueue& MainQueue::get() {
  static MainQueue* q = new MainQueue();  // used by worker threads until the process ends
  return *q;
}

void MainQueue::push(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* self) {
  auto* q = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mu_);
    batch.swap(q->queue_);
    q->scheduled_ = false;
  }
  // One failed piece of work does not keep the rest from running.
  for (auto& fn : batch) guarded("main queue", [&fn] { fn(); });
  return G_SOURCE_REMOVE;
}

}  // namespace orvanta::platform::gtk
