#pragma once
// Progress payloads and the shared result records, written as compact JSON with their keys in
// the order given here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvanta {

struct ProgressPayload {
  std::uint64_t total = 0;
  std::uint64_t processed = 0;
  std::optional<std::string> current_item;
  double percentage = 0.0;  // written as null when not finite
};
ojson to_json(const ProgressPayload& p);
// Sends a ProgressPayload event; errors are ignored.
void emit_progress(std::string_view event, const ProgressPayload& p);
// processed / total * 100, 0 when total is 0.
double percent_of(std::uint64_t processed, std::uint64_t total);

struct BatchItemResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> error;
};
struct BatchResult {
  std::uint64_t total = 0;
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  std::uint64_t total_size = 0;
  std::vector<BatchItemResult> results;
};
struct FileProcessResult {
  std::string source_path;
  std::string target_path;
  bool success = false;
  std::optional<std::string> error;
};

ojson to_json(const BatchItemResult& r);
ojson to_json(const BatchResult& r);
ojson to_json(const FileProcessResult& r);
ojson write_batch_result(const BatchResult& r);
ojson write_batch_item_results(const std::vector<BatchItemResult>& items);
ojson write_file_process_results(const std::vector<FileProcessResult>& items);

// null for none, else the string.
inline ojson opt_string(const std::optional<std::string>& s) { return s ? ojson(*s) : ojson(nullptr); }

}  // namespace orvanta
