#pragma once
// Test doubles for the shell's reply and event paths: they record what the back end sends.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/registry.h"
#include "tasks/events.h"

namespace orvanta::testing {

struct Answer {
  bool ok = false;
  std::string text;  // compact JSON (a JSON string for errors)
};

class RecordingReply : public ReplySink {
 public:
  void answer(bool ok, std::string json_text) override {
    std::lock_guard lock(mu_);
    answers_.push_back({ok, std::move(json_text)});
    cv_.notify_all();
  }
  // Waits for the first answer (up to 30 s) and returns it.
  Answer wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !answers_.empty(); });
    return answers_.empty() ? Answer{false, "<no answer>"} : answers_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return answers_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// Calls a command through the registry as the shell would and waits for its answer.
inline Answer call(const Registry& registry, const std::string& command, const std::string& args_json = "{}") {
  auto sink = std::make_shared<RecordingReply>();
  Request req;
  req.command = command;
  req.args = json::parse(args_json);
  req.reply = Reply(sink);
  dispatch(registry, std::move(req));
  return sink->wait();
}

// The error text of a rejected answer (the JSON string decoded).
inline std::string error_text(const Answer& a) { return a.ok ? std::string() : json::parse(a.text).get<std::string>(); }

class RecordingEvents : public EventSink {
 public:
  void emit(std::string_view event, const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload_json);
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::string> payloads(const std::string& event) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& [e, p] : events_)
      if (e == event) out.push_back(p);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Installs a RecordingEvents sink for the lifetime of the guard.
class ScopedEvents {
 public:
  ScopedEvents() : sink_(std::make_shared<RecordingEvents>()) { set_event_sink(sink_); }
  ~ScopedEvents() { set_event_sink(nullptr); }
  RecordingEvents& operator*() { return *sink_; }
  RecordingEvents* operator->() { return sink_.get(); }

 private:
  std::shared_ptr<RecordingEvents> sink_;
};

}  // namespace orvanta::testing
