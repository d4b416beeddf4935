#pragma once
// Image classification: each image of a list is opened at the classifier's input size, run
// through one classifier session, named after its most probable ImageNet class (or "other"
// when the model is not confident enough) and copied into a folder of that name inside the
// output folder. Sources are never moved or changed, and a copy never replaces a file.
//
// Threading: classify_images runs on one blocking-pool thread and handles the images strictly
// one after another; its progress events leave from that thread. The helpers are pure or
// touch only their own files, safe on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classify/models.h"
#include "image_util/image.h"
#include "tasks/cancel.h"
#include "util/json.h"
#include "util/result.h"

namespace orvanta::classify {

inline constexpr const char* CLASSIFY_PROGRESS_EVENT = "classify-progress";

// The argument `rule`.
struct ClassifyRule {
  float confidence_threshold = 0;  // the lowest confidence at which an image keeps its class
};

// One image's row of the answer.
struct ClassifyResult {
  std::string source_path;
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> category;
  std::optional<float> confidence;
  std::optional<std::uint64_t> process_time_ms;  // from the start of the image to its category
};
ojson to_json(const ClassifyResult& r);
ojson to_json(const std::vector<ClassifyResult>& rows);

// The payload of classify-progress.
struct ClassifyProgress {
  std::uint64_t total = 0;
  std::uint64_t processed = 0;
  std::optional<std::string> current_item;
  double percentage = 0;  // null when not finite
  std::optional<std::string> current_category;
  std::optional<ClassifyResult> result;
};
ojson to_json(const ClassifyProgress& p);
void emit_classify_progress(const ClassifyProgress& p);  // a failure to send is ignored

// The model's scores as probabilities, in 32-bit floats: used as they are when every score
// lies in [0, 1] and they sum to 1 within 0.01, else passed through a softmax.
std::vector<float> probabilities(std::span<const float> scores);
// The index of the highest probability; among equal ones (and against a NaN) the later wins.
std::size_t top_index(std::span<const float> probabilities);
// The class name of an index, "other" beyond the table.
std::string_view label_of(std::size_t index);

// The input tensor of one opened image: resized to exactly side x side (ignoring its aspect
// ratio; an image of that size as it is), 8-bit RGB, then planes R, G, B of sample / 255.
std::vector<float> input_tensor(const image_util::Image& image, std::uint32_t side);

// What one image came to before its copy: the category or the error text.
struct ImageDecision {
  std::optional<std::string> error;  // "无法打开图片: {}", "创建输入失败: {}", "推理失败: {}", ...
  std::string category;
  float confidence = 0;
  std::uint64_t process_time_ms = 0;
};
ImageDecision classify_image(const ClassifierSession& session, const std::string& path, float threshold);

// Copies one image into <output_dir>/<category as a file name>/ under its own name, or the
// first free "_1".."_999" name beside it, created exclusively. Errors: "源文件不存在",
// "创建目录失败 {}: {}", "复制文件失败: {}".
Status copy_to_category(const std::string& source, std::string_view category, const std::string& output_dir,
                        float confidence);

struct ClassifyRequest {
  std::vector<std::string> image_paths;
  std::string output_dir;
  std::string model_source;  // a built-in id or a model file's path
  bool is_builtin = false;
  float threshold = 0;
};

// The job: one row per image in list order, or the run's error ("未知模型: {}",
// "[AI分类] 模型加载失败: {}", "[CANCELLED] 用户已取消操作"). Copies made before a cancel stay.
Result<std::vector<ClassifyResult>> classify_images(const ClassifyRequest& request, const CancelToken& token);

}  // namespace orvanta::classify
