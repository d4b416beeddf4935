#pragma once
// Progress events of long jobs, written as compact JSON with their keys in the order given
// here. Any thread may send them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace orvanta
