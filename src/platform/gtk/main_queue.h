#pragma once
// One first-in first-out queue of work for the GTK main thread. Answers of calls and events
// from any thread go through it, so an event sent before an answer reaches the page first.
#include <deque>
#include <functional>
#include <mutex>

namespace orvanta::platform::gtk {

class MainQueue {
 public:
  static MainQueue& get();
  void push(std::function<void()> fn);

 private:
  static int drain(void* self);
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
};

}  // namespace orvanta::platform::gtk
