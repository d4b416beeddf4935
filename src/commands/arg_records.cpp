/*
 * Checks that a record sent as a list has exactly as many elements as fields, throwing DecodeError
 * otherwise, and builds the strip options from JSON.
 */
#include "commands/arg_records.h"

#include <fmt/format.h>

namespace orvanta {

void check_record_list(const json& list, const char* record, std::size_t fields) {
  if (list.size() < fields) {
    throw DecodeError(fmt::format("invalid length {}, expected {} with {} elements", list.size(), record, fields));
  }
  if (list.size() > fields) {
    throw DecodeError(fmt::format("invalid length {}, expected fewer elements in array", list.size()));
  }
}

StripOptions Decoder<StripOptions>::from(const json& v) {
  RecordReader r(v, "struct StripOptions");
  // Braces evaluate left to right, so the fields are read in the order written.
  return StripOptions{r.field<bool>("exif"), r.field<bool>("gps"), r.field<bool>("camera"), r.field<bool>("xmp"),
                      r.field<bool>("photoshop")};
}

}  // namespace orvanta
