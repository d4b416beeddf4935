// The classification commands. classify_images_async checks its output folder and model file,
// takes the AI-task flag, runs the job under the scope "classify" and, after the job, sends the
// final event, writes the end line, gives the flag back and answers, in that order.
#include "commands/classify.h"

#include <sys/stat.h>

#include <memory>

#include "commands/flow.h"
#include "tasks/ai_task.h"
#include "util/log.h"
#include "util/utf8.h"

namespace orvanta {
namespace {

constexpr const char* kLogTarget = "orvanta::commands::classify";

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t successes(const std::vector<classify::ClassifyResult>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.error ? 0 : 1;
  return n;
}

}  // namespace

classify::ClassifyRule Decoder<classify::ClassifyRule>::from(const json& v) {
  RecordReader r(v, "struct ClassifyRule");
  return classify::ClassifyRule{r.field<float>("confidence_threshold")};
}

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    utf8::Step s = utf8::decode_at(text, begin);
    if (!s.valid || !is_white_space(s.code_point)) break;
    begin += s.length;
  }
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    utf8::Step s = utf8::decode_at(text, at);
    at += s.length;
    if (!s.valid || !is_white_space(s.code_point)) end = at;
  }
  return std::string(text.substr(begin, end - begin));
}

void register_classify_commands(Registry& registry) {
  registry.add_sync("list_builtin_models", [](const Args&) {
    ojson rows = ojson::array();
    for (const auto& m : classify::list_builtin_models()) rows.push_back(classify::to_json(m));
    return Outcome::success(std::move(rows));
  });

  registry.add_sync("validate_model_path", [](const Args& a) {
    const auto path = a.get<std::string>("modelPath");
    log::debug(kLogTarget, "验证模型路径: {}", path);
    // Built and dropped at once; why it failed is not the question here.
    return Outcome::success(classify::build_file_session(native_path(path)).ok());
  });

  registry.add_async("classify_images_async", [](const Args& a, const Reply& reply) {
    classify::ClassifyRequest req;
    req.model_source = a.get<std::string>("modelSource");
    req.is_builtin = a.get<bool>("isBuiltin");
    req.image_paths = native_paths(a.get<std::vector<std::string>>("imagePaths"));
    req.threshold = a.get<classify::ClassifyRule>("rule").confidence_threshold;
    const std::string output_dir = trim_white_space(a.get<std::string>("outputDir"));

    if (output_dir.empty()) return reply.error("输出目录不能为空");
    if (!std::filesystem::path(output_dir).is_absolute())
      return reply.error(fmt::format("输出目录必须是绝对路径: {}", output_dir));
    req.output_dir = native_path(output_dir);
    if (!req.is_builtin) {
      struct stat st {};
      const std::string model_file = native_path(req.model_source);
      if (::stat(model_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return reply.error(fmt::format("模型文件不存在: {}", req.model_source));
      req.model_source = model_file;
    }
    std::shared_ptr<AiTaskGuard> ai_task = AiTaskGuard::try_acquire();
    if (!ai_task) {
      log::warn(kLogTarget, "[AI分类] 拒绝启动：已有分类任务在运行");
      return reply.error(AI_TASK_BUSY_ERROR);
    }
    log::info(kLogTarget, "[AI分类] 启动: {} 张图片 -> {}, 模型: {} (内置: {})", req.image_paths.size(), req.output_dir,
              req.model_source, req.is_builtin);

    const std::uint64_t total = req.image_paths.size();
    auto rows = std::make_shared<std::vector<classify::ClassifyResult>>();
    run_blocking_task(
        "classify",
        [req = std::move(req), rows](const CancelToken& token) {
          auto result = classify::classify_images(req, token);
          if (!result.ok()) return Outcome::failure(result.error);
          *rows = std::move(*result.value);
          return Outcome::success_text(to_compact(classify::to_json(*rows)));
        },
        // The guard travels with the continuation: whichever way the run ends, the flag is
        // given back (here before the answer, else when the last copy of it goes away).
        [reply, ai_task, rows, total](const Outcome& out) {
          if (!out.ok()) {
            log::error(kLogTarget, "[AI分类] 失败: {}", *out.error);
          } else {
            classify::emit_classify_progress({total, total, std::nullopt, 100.0, std::nullopt, std::nullopt});
            const std::size_t ok = successes(*rows);
            log::info(kLogTarget, "[AI分类] 完成: 成功 {} 张, 失败 {} 张", ok, rows->size() - ok);
          }
          ai_task->release();
          send_outcome(reply, out);
        });
  });
}

}  // namespace orvanta
