#pragma once
// Nested argument records of the commands. Their keys are snake_case.
#include "metadata/strip_options.h"
#include "util/json.h"

namespace orvanta {

// A record may also come as a list of its fields in declaration order. A list of another length
// is refused: "invalid length {n}, expected {record} with {fields} elements" when short,
// "invalid length {n}, expected fewer elements in array" when long.
void check_record_list(const json& list, const char* record, std::size_t fields);

template <>
struct Decoder<StripOptions> {
  static StripOptions from(const json& v);
};

}  // namespace orvanta
