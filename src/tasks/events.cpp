/*
 * Delivers named JSON events to one replaceable, process-wide sink. emit_event checks the name,
 * takes a reference to the current sink, serialises the payload and then calls the sink on the
 * caller's own thread.
 */
#include "tasks/events.h"

#include <mutex>

namespace orvanta {
namespace {
struct SinkSlot {
  std::mutex mu;
  std::shared_ptr<EventSink> sink;
};
SinkSlot& slot() {
  static SinkSlot* s = new SinkSlot();  // outlives every thread
  return *s;
}
}  // namespace

void set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(slot().mu);
  slot().sink = std::move(sink);
}

std::shared_ptr<EventSink> event_sink() {
  std::lock_guard lock(slot().mu);
  // The returned copy shares ownership, so a sink replaced during an emit stays alive until that
  // call ends.
  return slot().sink;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool emit_event(std::string_view name, const ojson& payload) {
  if (!is_valid_event_name(name)) return false;
  // The slot's lock is already free when the sink runs, so a sink may itself call set_event_sink
  // without deadlock.
  auto sink = event_sink();
  if (!sink) return false;
  std::string text;
  try {
    text = to_compact(payload);
  } catch (const DecodeError&) {
    return false;
  }
  sink->emit(name, text);
  return true;
}

}  // namespace orvanta
