// The duplicate commands: decode, log the start, run the job on the blocking pool under the
// command's scope, log the end, answer.
#include "commands/duplicates.h"

#include "commands/flow.h"
#include "duplicates/removal.h"
#include "duplicates/scan.h"
#include "tasks/progress.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta {
namespace {

constexpr const char* kLogTarget = "orvanta::commands::duplicates";

// Takes a count from the answer without failing: 0 stands for a value that is no object, an absent
// key or a number not held as unsigned. A count of 0 in the log can therefore also mean that the
// key was not there.
std::uint64_t field(const ojson& v, const char* key) {
  if (!v.is_object() || !v.contains(key) || !v[key].is_number_unsigned()) return 0;
  return v[key].get<std::uint64_t>();
}

}  // namespace

void register_duplicates_commands(Registry& registry) {
  registry.add_async("find_duplicates_async", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    auto mode = a.get<std::string>("detectMode");
    log::info(kLogTarget, "查找重复文件: {} 个目录, 模式: {}", paths.size(), mode);
    // Started before the job is queued, so the logged time includes any wait for a worker.
    const Stopwatch watch;
    run_blocking_task(
        "duplicate",
        [paths = std::move(paths), mode = std::move(mode)](const CancelToken& token) {
          // The scan result is turned into JSON within the job; the continuation then reads its
          // numbers back by key, so a renamed key in to_json would show up as 0 in the log and the
          // event.
          return Outcome(duplicates::find_duplicates(token, paths, mode).transform([](const auto& r) {
            return duplicates::to_json(r);
          }));
        },
        [reply, watch](const Outcome& out) {
          if (out.ok()) {
            const std::uint64_t total = field(out.value, "total_files");
            const std::size_t groups =
                out.value.contains("duplicate_groups") ? out.value["duplicate_groups"].size() : 0;
            log::info(kLogTarget, "重复扫描完成: {} 文件, {} 组重复, 浪费 {} 字节, 耗时 {}", total, groups,
                      field(out.value, "wasted_space"), format_duration(watch.elapsed()));
            // Total and processed are the same number, so a scan that found 0 files still closes
            // with 0 of 0 at 100 percent. The event is sent before the answer and is left out on
            // failure.
            ProgressPayload p;
            p.total = total;
            p.processed = total;
            p.percentage = 100.0;
            emit_progress(duplicates::kProgressEvent, p);
          }
          send_outcome(reply, out);
        });
  });

  registry.add_async("clean_duplicates", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    const bool use_trash = a.get<bool>("useTrash");
    log::warn(kLogTarget, "清理重复文件: {} 个文件, 移至回收站: {}", paths.size(), use_trash);
    // Checked before anything is queued: a single relative path or folder turns the whole request
    // down and no file is touched.
    if (Status checked = check_paths({}, paths); !checked.ok()) {
      reply.error(checked.error);
      return;
    }
    // Sends the outcome straight to the caller, with no closing event or end line of this
    // command's own.
    run_and_answer(
        "duplicate-clean",
        [paths = std::move(paths), use_trash](const CancelToken& token) {
          return Outcome(duplicates::run_clean_duplicates(token, paths, use_trash).transform([](const auto& r) {
            return write_batch_result(r);
          }));
        },
        reply);
  });
}

}  // namespace orvanta
