// batch_rename_async: decode, log the start, check the folder and every path, run the job under
// "rename", then send the closing progress event once more and log how it ended.
#include "commands/rename.h"

#include "commands/arg_records.h"
#include "commands/flow.h"
#include "tasks/progress.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta {
namespace {
constexpr const char* kLogTarget = "orvanta::commands::rename";
constexpr const char* kPart = "struct TemplatePart";
constexpr const char* kRule = "struct RenameRule";
}  // namespace

rename::TemplatePart Decoder<rename::TemplatePart>::from(const json& v) {
  // Each part picks its own shape, so a rule given as an object may hold parts given as lists, and
  // the other way round.
  if (v.is_array()) {
    check_record_list(v, kPart, 2);
    return {decode<std::string>(v[0]), decode<std::string>(v[1])};
  }
  RecordReader r(v, kPart);
  return {r.field<std::string>("part_type"), r.field<std::string>("value")};
}

rename::RenameRule Decoder<rename::RenameRule>::from(const json& v) {
  using Parts = std::vector<rename::TemplatePart>;
  if (v.is_array()) {
    check_record_list(v, kRule, 3);
    // Fields go by position: [[["a","b"]],"c",5] gives one part with type a and value b, the time
    // source c and the start index 5.
    return {decode<Parts>(v[0]), decode<std::string>(v[1]), decode<std::uint32_t>(v[2])};
  }
  RecordReader r(v, kRule);
  return {r.field<Parts>("template_parts"), r.field<std::string>("time_source"), r.field<std::uint32_t>("start_index")};
}

void register_rename_commands(Registry& registry) {
  registry.add_async("batch_rename_async", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    auto target = native_path(a.get<std::string>("targetDir"));
    auto rule = a.get<rename::RenameRule>("rule");
    log::info(kLogTarget, "批量重命名: {} 个文件 -> {}", paths.size(), target);
    // Comes after the start line, so a refused call has been logged as started but has no closing
    // line.
    if (Status s = check_paths({target}, paths); !s.ok()) return reply.error(s.error);
    const Stopwatch watch;
    // The continuation needs just the count, so it captures this number and not another copy of
    // the paths.
    const std::uint64_t n = paths.size();
    run_blocking_task(
        "rename",
        [paths, target, rule](const CancelToken& token) {
          return Outcome(rename::batch_rename(paths, target, rule, token).transform([](const auto& rows) {
            return rename::to_json(rows);
          }));
        },
        [reply, watch, n](const Outcome& out) {
          if (!out.ok()) {
            log::error(kLogTarget, "批量重命名失败: {}", *out.error);
          } else {
            // Sent for a successful outcome only, and before the answer. Both counts are the
            // number of paths asked for, even if some rows failed: 3 paths send 3, 3 and 100.0.
            // The 100.0 is fixed, so an empty list involves no division by zero.
            emit_progress("rename-progress", {n, n, std::nullopt, 100.0});
            log::info(kLogTarget, "批量重命名完成: {}/{} 文件成功, 耗时 {}", count_successes(out.value),
                      out.value.size(), format_duration(watch.elapsed()));
          }
          send_outcome(reply, out);
        });
  });
}

}  // namespace orvanta
