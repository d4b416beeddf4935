#pragma once
// Inside the inference layer only: the ONNX Runtime C API, its one environment and the small
// helpers its calls need. Nothing outside src/inference/ includes this header.
#include <onnxruntime_c_api.h>

#include <string>

#include "util/result.h"

namespace orvanta::inference::detail {

// The runtime's function table for the API version of our headers, and the process's one
// environment, both made on first use by a thread-safe once-init (a failure is tried again
// on the next call). The environment logs through our logger and lives until the process ends.
struct Runtime {
  const OrtApi* api = nullptr;
  OrtEnv* env = nullptr;
};
Result<Runtime> runtime();
// Lets the runtime produce the records our log filter wants now (it may have changed since the
// environment was made: tests install their own filters).
void follow_log_filter(const Runtime& rt);

// The message of a failed call, the status released. Null (success) gives an empty text.
std::string take_error(const OrtApi* api, OrtStatus* status);

}  // namespace orvanta::inference::detail
