#pragma once
// The classifier sessions and the catalogue of the built-in classifiers. A session is built
// once per classification run, from the model bytes compiled into the executable or from a
// model file the user registered, with the settings every inference session gets (see
// inference/session.h); the builders check no shapes, so a model of another input size loads
// and fails only when run. Any thread; a session belongs to the one job that built it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inference/session.h"
#include "util/json.h"
#include "util/result.h"

namespace orvanta::classify {

struct ClassifierSession {
  inference::Session session;
  std::uint32_t input_size = 224;  // the side of the square each image is resized to
};

// A session over model bytes (borrowed for the call) with the given input size, or the
// runtime's error text.
Result<ClassifierSession> build_model_session(std::span<const std::uint8_t> model_bytes, std::uint32_t input_size);
// A session over a model file with input size 224. A path that does not exist fails before the
// runtime is asked ("模型文件不存在: {}"); anything else that is no model, the runtime refuses.
Result<ClassifierSession> build_file_session(const std::string& path);

// One row of the catalogue of built-in classifiers.
struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  double size_mb = 0;
  std::uint32_t input_size = 0;
  double top1_accuracy = 0;
};
ojson to_json(const ModelInfo& m);

// The two built-in classifiers, the small one first.
std::vector<ModelInfo> list_builtin_models();

// A built-in classifier by its id, compared byte for byte. An id that is not one of the
// catalogue's is not `known` ("未知模型: {}"); a known one has no bytes when this build was
// made without its model file, and `error` says so.
struct BuiltinModel {
  bool known = false;
  std::optional<std::span<const std::uint8_t>> bytes;
  std::string error;  // when there are no bytes
};
BuiltinModel builtin_model(std::string_view id);

}  // namespace orvanta::classify
