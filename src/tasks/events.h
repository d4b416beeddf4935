#pragma once
// Events to the front end. The window implements EventSink; until one is installed, events
// are dropped. Events may be emitted from any thread; one that cannot be delivered is lost.
#include <memory>
#include <string>
#include <string_view>

#include "util/json.h"

namespace orvanta {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is compact JSON text. Called from any thread.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

void set_event_sink(std::shared_ptr<EventSink> sink);
std::shared_ptr<EventSink> event_sink();

// An event name may hold only letters, digits and - / : _.
bool is_valid_event_name(std::string_view name);
// Sends the payload to every web view; false when the name is invalid or nothing could take it.
bool emit_event(std::string_view name, const ojson& payload);

}  // namespace orvanta
