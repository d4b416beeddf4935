#pragma once
// Nested argument records of the commands. Their keys are snake_case.
#include "metadata/strip_options.h"
#include "util/json.h"

namespace orvanta {

template <>
struct Decoder<StripOptions> {
  static StripOptions from(const json& v);
};

}  // namespace orvanta
