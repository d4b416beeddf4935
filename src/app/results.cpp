/*
 * Converts progress and result records to ordered JSON for the page. The batch writers build on
 * the single-record converters, and emit_progress sends the converted payload as an event. Keys
 * come out in the order of assignment, so moving a line changes the output.
 */
#include "app/results.h"

#include <cmath>

#include "app/events.h"

namespace orvanta {

ojson to_json(const ProgressPayload& p) {
  ojson j = ojson::object();
  j["total"] = p.total;
  j["processed"] = p.processed;
  j["current_item"] = opt_string(p.current_item);
  // JSON has no notation for NaN or infinity.
  j["percentage"] = std::isfinite(p.percentage) ? ojson(p.percentage) : ojson(nullptr);
  return j;
}

void emit_progress(std::string_view event, const ProgressPayload& p) { (void)emit_event(event, to_json(p)); }

double percent_of(std::uint64_t processed, std::uint64_t total) {
  if (total == 0) return 0.0;
  // The casts come before the division, since integers would truncate: 3 of 4 gives 75, not 0.
  // Nothing is clamped, so 5 of 4 gives 125.
  return static_cast<double>(processed) / static_cast<double>(total) * 100.0;
}

ojson to_json(const BatchItemResult& r) {
  ojson j = ojson::object();
  j["success"] = r.success;
  j["message"] = opt_string(r.message);
  j["error"] = opt_string(r.error);
  return j;
}

ojson to_json(const BatchResult& r) {
  ojson j = ojson::object();
  j["total"] = r.total;
  // The counts are copied from the record, not recomputed from the list of results.
  j["success_count"] = r.success_count;
  j["fail_count"] = r.fail_count;
  j["total_size"] = r.total_size;
  j["results"] = write_batch_item_results(r.results);
  return j;
}

ojson to_json(const FileProcessResult& r) {
  ojson j = ojson::object();
  j["source_path"] = r.source_path;
  j["target_path"] = r.target_path;
  j["success"] = r.success;
  j["error"] = opt_string(r.error);
  return j;
}

ojson write_batch_result(const BatchResult& r) { return to_json(r); }

ojson write_batch_item_results(const std::vector<BatchItemResult>& items) {
  ojson a = ojson::array();
  for (const auto& i : items) a.push_back(to_json(i));
  return a;
}

ojson write_file_process_results(const std::vector<FileProcessResult>& items) {
  ojson a = ojson::array();
  for (const auto& i : items) a.push_back(to_json(i));
  return a;
}

}  // namespace orvanta
