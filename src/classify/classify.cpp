/*
 * Takes a list of image paths through one classifier session and copies each image into a folder
 * for its category. classify_images loads the model first, then hands one path at a time to
 * classify_image, which opens the image, builds the tensor, runs the session and turns the scores
 * into a category, and passes that category to copy_to_category. A failure of a single image
 * becomes its row's error and the loop goes on, while a model that does not load or a cancel ends
 * the run with no rows. The to_json overloads shape the rows and the progress events sent before
 * and after each image.
 */
#include "classify/classify.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "classify/labels.h"
#include "image_util/image_util.h"
#include "image_util/resample.h"
#include "tasks/events.h"
#include "tasks/progress.h"
#include "util/file_helpers.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta::classify {
namespace {

constexpr const char* kLogTarget = "orvanta::classify";

// The cast truncates, so 1.9 ms counts as 1.
std::uint64_t whole_ms(const Stopwatch& w) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(w.elapsed()).count());
}
std::uint64_t whole_s(const Stopwatch& w) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(w.elapsed()).count());
}

// Leaves category and confidence at their defaults, so a caller must test error before reading
// them, as classify_images does.
ImageDecision failed(std::string text) {
  ImageDecision d;
  d.error = std::move(text);
  return d;
}

}  // namespace

ojson to_json(const ClassifyResult& r) {
  ojson o = ojson::object();
  o["source_path"] = r.source_path;
  o["success"] = r.success;
  o["error"] = opt_string(r.error);
  o["category"] = opt_string(r.category);
  // An absent value is written as null and its key stays, so rows of failed and finished images
  // have the same keys.
  o["confidence"] = r.confidence ? f32_json(*r.confidence) : ojson(nullptr);
  o["process_time_ms"] = r.process_time_ms ? ojson(*r.process_time_ms) : ojson(nullptr);
  return o;
}

ojson to_json(const std::vector<ClassifyResult>& rows) {
  ojson a = ojson::array();
  for (const auto& r : rows) a.push_back(to_json(r));
  return a;
}

ojson to_json(const ClassifyProgress& p) {
  ojson o = ojson::object();
  o["total"] = p.total;
  o["processed"] = p.processed;
  o["current_item"] = opt_string(p.current_item);
  // JSON has no number for NaN or infinity, so such a percentage becomes an explicit null.
  o["percentage"] = std::isfinite(p.percentage) ? ojson(p.percentage) : ojson(nullptr);
  o["current_category"] = opt_string(p.current_category);
  o["result"] = p.result ? to_json(*p.result) : ojson(nullptr);
  return o;
}

void emit_classify_progress(const ClassifyProgress& p) { (void)emit_event(CLASSIFY_PROGRESS_EVENT, to_json(p)); }

std::vector<float> probabilities(std::span<const float> scores) {
  float sum = 0.0F;
  bool all_unit = true;
  for (float s : scores) {
    sum += s;
    if (!(s >= 0.0F && s <= 1.0F)) all_unit = false;  // a NaN is outside
  }
  // A model that already ends in a softmax must not get a second one, which would flatten the
  // result: 0.9 and 0.1 would become about 0.69 and 0.31. Empty scores sum to 0, miss this test
  // and come out of the code below as an empty vector.
  if (all_unit && std::fabs(sum - 1.0F) < 0.01F) return {scores.begin(), scores.end()};
  // The largest score is subtracted before the exponential, so exponents of finite scores are at
  // most 0 and cannot overflow a 32-bit float. Scores 1000 and 999 become exp(0) = 1 and exp(-1) =
  // 0.368, then 0.731 and 0.269 after the division.
  float m = -std::numeric_limits<float>::infinity();
  for (float s : scores)
    if (!std::isnan(s) && s > m) m = s;
  std::vector<float> p(scores.size());
  float total = 0.0F;
  for (std::size_t j = 0; j < scores.size(); ++j) {
    p[j] = std::exp(scores[j] - m);
    total += p[j];
  }
  // One NaN score makes the total NaN, and this division then spreads it to each entry;
  // classify_image files such an image under OTHER_CATEGORY.
  for (float& v : p) v /= total;
  return p;
}

// Moves on unless the current best is strictly greater: for 0.4, 0.4, 0.2 the second entry
// replaces the first and the third does not, giving 1. An empty span also gives 0, so the caller
// must rule that out before indexing with the result.
std::size_t top_index(std::span<const float> probabilities) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < probabilities.size(); ++i)
    if (!(probabilities[best] > probabilities[i])) best = i;
  return best;
}

// The index comes from the length of the model's output, which nothing compares with the label
// table, so the bound is checked here.
std::string_view label_of(std::size_t index) {
  return index < IMAGENET_LABELS.size() ? IMAGENET_LABELS[index] : OTHER_CATEGORY;
}

std::vector<float> input_tensor(const image_util::Image& image, std::uint32_t side) {
  // An image already of the right size skips the resampling and is only converted to RGB.
  image_util::Image rgb = image.width == side && image.height == side
                              ? image_util::to_rgb8(image)
                              : image_util::to_rgb8(image_util::resize_exact(image, side, side));
  // Widened before the multiplication, which would otherwise be done in 32 bits. For side 224 a
  // plane is 50176 floats, so green starts at 50176, blue at 100352, and the tensor holds 150528.
  const std::size_t plane = std::size_t(side) * side;
  std::vector<float> t(3 * plane);
  const std::uint8_t* px = rgb.pixels.data();
  // Splits interleaved RGB triples into three planes: pixel i lands at i, plane + i and 2 * plane
  // + i. The pointer steps 3 bytes a pixel with no row padding, so it relies on to_rgb8 giving
  // tightly packed rows.
  for (std::size_t i = 0; i < plane; ++i, px += 3) {
    t[i] = static_cast<float>(px[0]) / 255.0F;
    t[plane + i] = static_cast<float>(px[1]) / 255.0F;
    t[2 * plane + i] = static_cast<float>(px[2]) / 255.0F;
  }
  return t;
}

ImageDecision classify_image(const ClassifierSession& session, const std::string& path, float threshold) {
  const Stopwatch clock;
  const std::uint32_t side = session.input_size;
  auto opened = image_util::open_image(path, side);
  if (!opened.ok()) return failed("无法打开图片: " + opened.error);
  const std::vector<float> input = input_tensor(*opened.value, side);
  // One image, three channels, then height and width; this order has to match the plane layout
  // that input_tensor writes.
  const std::int64_t shape[] = {1, 3, side, side};
  inference::RunResult run = session.session.run(input, shape);
  if (!run.ok()) {
    // The step picks the error's prefix. Each case has to return, because control leaving the
    // switch would go on to read the outputs of a failed run.
    switch (run.step) {
      case inference::RunStep::Input:
      case inference::RunStep::Tensor: return failed("创建输入失败: " + run.error);
      case inference::RunStep::Run: return failed("推理失败: " + run.error);
      case inference::RunStep::Output: return failed("提取输出失败: " + run.error);
    }
  }
  // Two separate guards: this one protects the access to output 0, the next one protects p[top],
  // since top_index gives 0 even for an empty span.
  if (run.outputs->empty()) return failed("提取输出失败: 模型没有输出");
  const std::vector<float>& scores = (*run.outputs)[0].values;
  if (scores.empty()) return failed("模型输出为空");
  const std::vector<float> p = probabilities(scores);
  const std::size_t top = top_index(p);
  ImageDecision d;
  d.confidence = p[top];
  // The threshold is inclusive: 0.5 against 0.5 keeps its label. A NaN confidence compares false
  // and falls to OTHER_CATEGORY. The confidence stays that of the top class even when its label is
  // dropped.
  d.category = d.confidence >= threshold ? std::string(label_of(top)) : std::string(OTHER_CATEGORY);
  d.process_time_ms = whole_ms(clock);
  return d;
}

Status copy_to_category(const std::string& source, std::string_view category, const std::string& output_dir,
                        float confidence) {
  struct stat st {};
  // Checked before the folder is made, so a missing source leaves no empty category folder behind.
  if (::stat(source.c_str(), &st) != 0) return Status::failure("源文件不存在");
  const fs::path folder = fs::path(output_dir) / sanitize_file_name(category);
  std::error_code ec;
  // The error_code form reports through ec instead of throwing, and a folder that already exists
  // is no error, so later images of the same category pass through here too.
  fs::create_directories(folder, ec);
  if (ec) return Status::failure(fmt::format("创建目录失败 {}: {}", path_to_string(folder), ec.message()));
  std::string name = path_to_string(fs::path(source).filename());
  // A path that ends in a separator has an empty filename part.
  if (name.empty()) name = "unknown";
  // The free name is only a candidate: another writer may take it before the copy is in place,
  // and the copy never replaces it, so a name taken meanwhile is looked for again.
  for (int attempt = 0;; ++attempt) {
    const UniqueTarget target = unique_target_path(folder, name);
    Status copied = copy_file_new(source, target.path);
    if (copied.ok()) {
      log::info(kLogTarget, "[AI分类] 复制: {} -> {} ({}, {:.1f}%)", source, path_to_string(target.path), category,
                confidence * 100.0F);
      return Status::success();
    }
    // A lost race is recognised only by the start of copy_file_new's error text, so that wording
    // and this literal must change together; otherwise a taken name would end the copy instead of
    // starting another search.
    const bool taken = copied.error.rfind("目标文件已存在", 0) == 0;
    // Errors other than a taken name fail at once. Attempts run from 0 to 100, so a name that
    // keeps being taken is tried 101 times before giving up.
    if (!taken || attempt >= 100) return Status::failure("复制文件失败: " + copied.error);
  }
}

Result<std::vector<ClassifyResult>> classify_images(const ClassifyRequest& request, const CancelToken& token) {
  using Rows = std::vector<ClassifyResult>;
  const std::size_t n = request.image_paths.size();
  // An empty list succeeds before any model is loaded and without sending an event.
  if (n == 0) return Result<Rows>::success({});

  log::info(kLogTarget, "[AI分类] 开始加载模型 {} ({} 张图片)",
            request.is_builtin ? request.model_source : "自定义模型", n);
  const Stopwatch load_clock;
  // Only a starting value: each path below assigns a session result or returns.
  Result<ClassifierSession> session = Result<ClassifierSession>::failure("");
  if (request.is_builtin) {
    BuiltinModel builtin = builtin_model(request.model_source);
    // An unknown id returns its own text as it is. A known id without bytes goes on as a failed
    // session instead, and so gets the load-failure prefix and the error log line.
    if (!builtin.known) return Result<Rows>::failure(builtin.error);
    session =
        builtin.bytes ? build_model_session(*builtin.bytes, 224) : Result<ClassifierSession>::failure(builtin.error);
  } else {
    session = build_file_session(request.model_source);
  }
  if (!session.ok()) {
    std::string text = "[AI分类] 模型加载失败: " + session.error;
    log::error(kLogTarget, "{}", text);
    return Result<Rows>::failure(std::move(text));
  }
  log::info(kLogTarget, "[AI分类] 模型加载完成，耗时 {}ms", whole_ms(load_clock));

  const Stopwatch run_clock;
  Rows rows;
  rows.reserve(n);
  std::size_t failures = 0;
  std::size_t last_mark = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& p = request.image_paths[i];
    // Polled only between images: one already started is finished, copy included, before a cancel
    // takes effect. The rows gathered so far are dropped.
    if (token.is_cancelled()) {
      log::warn(kLogTarget, "[AI分类] 用户取消，已处理 {}/{} 张", i, n);
      return Result<Rows>::failure(cancelled_error());
    }
    // Announces the image before work on it starts, with i images done and no result. The event at
    // the end of the loop carries i + 1 and the finished row, so the second of four images reports
    // 1 and then 2.
    emit_classify_progress({n, i, p, percent_of(i, n), std::nullopt, std::nullopt});

    ImageDecision d = classify_image(*session.value, p, request.threshold);
    ClassifyResult row;
    row.source_path = p;
    if (d.error) {
      log::warn(kLogTarget, "[AI分类] 处理失败 {}: {}", p, *d.error);
      ++failures;
      row.error = std::move(d.error);
    } else {
      // Logs the first image and those slower than 1000 ms, which keeps a long run from writing a
      // line per image.
      if (i == 0 || d.process_time_ms > 1000)
        log::info(kLogTarget, "[AI分类] 第 {}/{} 张完成，耗时 {}ms，类别 {} ({:.2f}%)", i + 1, n, d.process_time_ms,
                  d.category, d.confidence * 100.0F);
      Status copied = copy_to_category(p, d.category, request.output_dir, d.confidence);
      // Success means the copy is in place. When only the copy fails, the row holds an error and
      // still keeps its category, confidence and time.
      row.success = copied.ok();
      if (!copied.ok()) {
        row.error = copied.error;
        ++failures;
      }
      row.category = d.category;
      row.confidence = d.confidence;
      row.process_time_ms = d.process_time_ms;
    }
    // Copied, not moved, because the progress event below still reads the row.
    rows.push_back(row);

    const std::size_t k = i + 1;
    // Logs after each 50 images and at the end: 120 images give lines at 50, 100 and 120.
    if (k - last_mark >= 50 || k == n) {
      const std::uint64_t secs = whole_s(run_clock);
      // Whole seconds are used, so the first second would divide by zero; the rate shows as 0.0
      // until then.
      const double rate = secs == 0 ? 0.0 : static_cast<double>(k) / static_cast<double>(secs);
      log::info(kLogTarget, "[AI分类] 进度: {}/{} ({:.1f}%), 已用 {}s, 速率 {:.1f} 张/秒", k, n, percent_of(k, n), secs,
                rate);
      last_mark = k;
    }
    emit_classify_progress({n, k, p, percent_of(k, n), row.category, row});
  }
  // An image adds at most one to failures, through its decision or its copy, so the difference is
  // the number of successful rows.
  log::info(kLogTarget, "[AI分类] 完成: 成功 {} 张, 失败 {} 张, 总耗时 {}s", n - failures, failures,
            whole_s(run_clock));
  return Result<Rows>::success(std::move(rows));
}

}  // namespace orvanta::classify
