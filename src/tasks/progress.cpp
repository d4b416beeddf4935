/*
 * Builds progress payloads and passes them to the event bridge, dropping them early when no sink
 * is installed.
 */
#include "tasks/progress.h"

#include <cmath>

#include "tasks/events.h"

namespace orvanta {

ojson to_json(const ProgressPayload& p) {
  ojson j = ojson::object();
  j["total"] = p.total;
  j["processed"] = p.processed;
  j["current_item"] = opt_string(p.current_item);
  j["percentage"] = std::isfinite(p.percentage) ? ojson(p.percentage) : ojson(nullptr);
  return j;
}

void emit_progress(std::string_view event, const ProgressPayload& p) {
  if (!event_sink()) return;  // nobody listens: not worth building the payload
  (void)emit_event(event, to_json(p));
}

double percent_of(std::uint64_t processed, std::uint64_t total) {
  // 0 / 0 would give NaN. Otherwise the result is not clamped: 1 of 4 gives 25, 5 of 4 gives 125.
  if (total == 0) return 0.0;
  return static_cast<double>(processed) / static_cast<double>(total) * 100.0;
}

}  // namespace orvanta
