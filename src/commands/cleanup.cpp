// The low-quality image commands: decode, log the start, run the job on the blocking pool
// under the scope "cleanup", log the end, answer.
#include "commands/cleanup.h"

#include "cleanup/lowquality.h"
#include "commands/flow.h"
#include "tasks/progress.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/stopwatch.h"

namespace orvanta {
namespace {

constexpr const char* kLogTarget = "orvanta::commands::cleanup";

// Reads a counter out of a finished answer for the log and the closing event. A value that is no
// object, a missing key and a number not stored as unsigned all give 0. The contains test must
// come before v[key], because indexing a const object with a missing key is undefined.
std::uint64_t field(const ojson& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_number_unsigned()) return 0;
  return v[key].get<std::uint64_t>();
}

}  // namespace

void register_cleanup_commands(Registry& registry) {
  registry.add_async("scan_low_quality_images_async", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    cleanup::ScanSettings settings;
    settings.types = a.get<std::vector<std::string>>("detectTypes");
    settings.variance_threshold = a.get<double>("varianceThreshold");
    const std::uint64_t min_dimension = a.get<std::uint64_t>("minDimension");
    // The scan gets the saturated number, while the log line below shows the one that was sent.
    settings.min_dimension = cleanup::saturate_dimension(min_dimension);
    log::info(kLogTarget, "扫描低质图片: {} 个目录, 检测类型: {}, 模糊阈值: {}, 最小尺寸: {}", paths.size(),
              cleanup::types_text(settings.types), shortest_decimal(settings.variance_threshold), min_dimension);
    // Paths and settings are moved into the job here, so the log line that reads them has to stay
    // above.
    run_blocking_task(
        "cleanup",
        [paths = std::move(paths), settings = std::move(settings)](const CancelToken& token) {
          // The conversion to JSON happens inside the job, on the pool, so the continuation sees
          // only JSON and takes its counts from there by key.
          return Outcome(cleanup::run_low_quality_scan(token, paths, settings).transform([](const auto& r) {
            return cleanup::to_json(r);
          }));
        },
        [reply](const Outcome& out) {
          if (out.ok()) {
            log::info(kLogTarget, "扫描低质图片完成: {} 张图片中发现 {} 张低质", field(out.value, "total_scanned"),
                      out.value.contains("images") ? out.value["images"].size() : 0);
          } else {
            log::error(kLogTarget, "扫描低质图片失败: {}", *out.error);
          }
          send_outcome(reply, out);
        });
  });

  registry.add_async("delete_low_quality_images_async", [](const Args& a, const Reply& reply) {
    auto files = native_paths(a.get<std::vector<std::string>>("files"));
    log::info(kLogTarget, "删除低质图片: {} 个文件", files.size());
    // One relative path or one folder among the files refuses the whole request here, before a job
    // starts, so nothing has been deleted by then.
    if (Status checked = check_paths({}, files); !checked.ok()) {
      reply.error(checked.error);
      return;
    }
    const Stopwatch watch;
    // Counted before files is moved into the job; the continuation needs the number for its log
    // line and as the event's total.
    const std::size_t n = files.size();
    run_blocking_task(
        "cleanup",
        [files = std::move(files)](const CancelToken& token) {
          return Outcome(cleanup::run_low_quality_delete(token, files).transform([](const auto& r) {
            return write_batch_result(r);
          }));
        },
        [reply, watch, n](const Outcome& out) {
          if (out.ok()) {
            const std::uint64_t ok = field(out.value, "success_count");
            const std::uint64_t failed = field(out.value, "fail_count");
            log::info(kLogTarget, "删除低质图片完成: {}/{} 文件成功, 耗时 {}", ok, n, format_duration(watch.elapsed()));
            // The closing event goes out before the answer and only after a successful outcome.
            // With 10 files, 7 deleted and 1 failed, it carries total 10 and processed 8; the
            // percentage is set to 100 whatever the counts are.
            ProgressPayload p;
            p.total = n;
            p.processed = ok + failed;
            p.percentage = 100.0;
            emit_progress(cleanup::kDeleteProgressEvent, p);
          }
          send_outcome(reply, out);
        });
  });
}

}  // namespace orvanta
