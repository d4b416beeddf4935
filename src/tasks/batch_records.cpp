/*
 * Turns batch job records into JSON objects and arrays, with the write_ functions built on the
 * to_json overloads so that an item looks the same alone and inside a list.
 */
#include "tasks/batch_records.h"

namespace orvanta {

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
  j["success_count"] = r.success_count;
  j["fail_count"] = r.fail_count;
  j["total_size"] = r.total_size;
  // Rows keep the vector's order, and an empty vector gives an empty array. The counts above are
  // copied from the record, not worked out from these rows.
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
