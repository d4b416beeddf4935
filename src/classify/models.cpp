/*
 * Builds classifier sessions from model bytes or a model file and describes the built-in models.
 * Both builders end in from_build, which pairs the finished session with its input size. For a
 * built-in model, builtin_model is asked first, and the bytes it finds go to build_model_session.
 */
#include "classify/models.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>

#include "inference/embedded_models.h"

namespace orvanta::classify {
namespace {

// Takes the build result by value so that its session or error text can be moved out.
Result<ClassifierSession> from_build(inference::BuildResult built, std::uint32_t input_size) {
  if (!built.ok()) return Result<ClassifierSession>::failure(std::move(built.error));
  return Result<ClassifierSession>::success(ClassifierSession{std::move(*built.session), input_size});
}

}  // namespace

Result<ClassifierSession> build_model_session(std::span<const std::uint8_t> model_bytes, std::uint32_t input_size) {
  return from_build(inference::build_session(model_bytes), input_size);
}

Result<ClassifierSession> build_file_session(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Result<ClassifierSession>::failure(fmt::format("模型文件不存在: {}", path));
  return from_build(inference::build_session_from_file(path), 224);
}

ojson to_json(const ModelInfo& m) {
  ojson o = ojson::object();
  o["id"] = m.id;
  o["name"] = m.name;
  o["description"] = m.description;
  o["size_mb"] = m.size_mb;
  o["input_size"] = m.input_size;
  o["top1_accuracy"] = m.top1_accuracy;
  return o;
}

std::vector<ModelInfo> list_builtin_models() {
  return {
      {"yolov8n-cls", "YOLOv8n (快速)", "轻量极速版，适合批量处理", 10.4, 224, 71.4},
      {"yolov8s-cls", "YOLOv8s (精准)", "标准精度版，分类更准确", 24.3, 224, 76.0},
  };
}

BuiltinModel builtin_model(std::string_view id) {
  // These ids must match those in list_builtin_models: a model listed there but missing here would
  // be refused as unknown.
  static constexpr std::array<std::string_view, 2> kIds = {"yolov8n-cls", "yolov8s-cls"};
  BuiltinModel m;
  for (std::string_view k : kIds) m.known = m.known || k == id;
  if (!m.known) {
    m.error = fmt::format("未知模型: {}", id);
    return m;
  }
  // A known id may still lack bytes, so callers test known first and bytes second; error is filled
  // in both failing cases.
  m.bytes = inference::embedded_model(id);
  if (!m.bytes) m.error = fmt::format("内置模型 {} 未编入此程序（构建时没有该模型文件）", id);
  return m;
}

}  // namespace orvanta::classify
