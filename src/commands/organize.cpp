// organize_files_async: decode, log the start with the rule, check that the folders are absolute
// (refusals are not logged), run the job under "organize" and log how it ended.
#include "commands/organize.h"

#include "commands/arg_records.h"
#include "commands/flow.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta {
namespace {
constexpr const char* kLogTarget = "orvanta::commands::organize";
constexpr const char* kRecord = "struct OrganizeRule";
}  // namespace

organize::OrganizeRule Decoder<organize::OrganizeRule>::from(const json& v) {
  if (v.is_array()) {
    // The expected length goes to this check before v[0] and v[1] are read, since indexing a const
    // json array past its end is undefined.
    check_record_list(v, kRecord, 2);
    return {decode<std::vector<std::string>>(v[0]), decode<std::string>(v[1])};
  }
  RecordReader r(v, kRecord);
  // Braces evaluate from left to right and fill the rule by position, so tags is read first and
  // the order here must match the struct's members.
  return {r.field<std::vector<std::string>>("tags"), r.field<std::string>("time_source")};
}

void register_organize_commands(Registry& registry) {
  registry.add_async("organize_files_async", [](const Args& a, const Reply& reply) {
    auto sources = native_paths(a.get<std::vector<std::string>>("sourceDirs"));
    auto target = native_path(a.get<std::string>("targetDir"));
    auto rule = a.get<organize::OrganizeRule>("rule");
    log::info(kLogTarget, "开始文件整理: {} 个源目录 -> {}, 规则: {}", sources.size(), target,
              organize::debug_form(rule));
    // The target is checked before the sources, and the first failure is answered and ends the
    // command, so a job starts only with every folder absolute.
    if (Status s = require_absolute_dir(target); !s.ok()) return reply.error(s.error);
    for (const auto& source : sources) {
      if (Status s = require_absolute_dir(source); !s.ok()) return reply.error(s.error);
    }
    const Stopwatch watch;
    run_blocking_task(
        "organize",
        [sources, target, rule](const CancelToken& token) {
          return Outcome(organize::organize_files(sources, target, rule, token).transform([](const auto& rows) {
            return organize::to_json(rows);
          }));
        },
        [reply, watch](const Outcome& out) {
          if (!out.ok()) {
            log::error(kLogTarget, "文件整理失败: {}", *out.error);
          } else {
            // The total is the number of rows, not of source folders: 2 folders that yield 50
            // rows, 48 of them successful, log 48/50.
            log::info(kLogTarget, "文件整理完成: {}/{} 文件成功, 耗时 {}", count_successes(out.value), out.value.size(),
                      format_duration(watch.elapsed()));
          }
          send_outcome(reply, out);
        });
  });
}

}  // namespace orvanta
