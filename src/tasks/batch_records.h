#pragma once
// The result records of batch jobs, written as compact JSON with their keys in the order given
// here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace orvanta {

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

}  // namespace orvanta
