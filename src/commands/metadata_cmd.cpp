// The three photo batch commands. They share one flow: decode, log the start, check the paths,
// run process_image_batch on the blocking pool under the twin's cancel scope, log the end line
// and answer the rows or the job's error.
#include "commands/metadata_cmd.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <memory>

#include "commands/arg_records.h"
#include "commands/flow.h"
#include "metadata/photo_batch.h"
#include "metadata/photo_ops.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/numbers.h"
#include "util/stopwatch.h"

namespace orvanta {
namespace {

constexpr const char* kTarget = "orvanta::commands::metadata_cmd";

// Counts the rows whose success is the boolean true; a failed outcome or a value that is not an
// array gives 0. The contains test must come first, because indexing a const json object with an
// absent key is undefined. Rows with success true, success false and no success at all give 1.
std::size_t successes(const Outcome& out) {
  if (!out.ok() || !out.value.is_array()) return 0;
  std::size_t n = 0;
  for (const auto& row : out.value) {
    if (row.contains("success") && row["success"].is_boolean() && row["success"].get<bool>()) ++n;
  }
  return n;
}

// Runs the job and answers; `end_line` formats the command end line from (successes, total,
// elapsed text).
void run_batch(const Reply& reply, const char* scope, std::vector<std::string> paths, std::string target_dir,
               metadata::BatchJob job, std::function<void(std::size_t, std::size_t, const std::string&)> end_line) {
  // Nothing is started for a refused path: the error is answered here and neither the job nor the
  // end line runs.
  if (Status checked = check_paths({target_dir}, paths); !checked.ok()) {
    reply.error(checked.error);
    return;
  }
  // Started after the checks and copied into the continuation, so the logged time also includes
  // any wait for a free blocking thread.
  const Stopwatch watch;
  // Read before paths is moved into the job below; afterwards the vector could no longer be relied
  // on for its size.
  const std::size_t total = paths.size();
  // std::function copies its callable together with the captures. Behind a shared pointer such
  // copies all refer to one BatchJob, which also stays alive until the last of them is gone.
  auto shared = std::make_shared<metadata::BatchJob>(std::move(job));
  run_blocking_task(
      scope,
      [paths = std::move(paths), target_dir = std::move(target_dir), shared](const CancelToken& token) {
        return Outcome(metadata::process_image_batch(paths, target_dir, *shared, token).transform([](const auto& rows) {
          return write_file_process_results(rows);
        }));
      },
      [reply, watch, total, end_line = std::move(end_line)](const Outcome& out) {
        // Written for a failed job too, where successes gives 0: a failure over 10 paths logs
        // 0/10. The total is the number of paths asked for, not the number of rows returned.
        end_line(successes(out), total, format_duration(watch.elapsed()));
        send_outcome(reply, out);
      });
}

}  // namespace

void register_metadata_commands(Registry& registry) {
  registry.add_async("fix_date_taken_async", [](const Args& a, const Reply& reply) {
    // All arguments are decoded before anything is logged. A bad one throws ArgError out of the
    // body, and spawn_command_future turns it into the rejection.
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    auto target_dir = native_path(a.get<std::string>("targetDir"));
    auto date_source = a.get<std::string>("dateSource");
    // Missing and null both become an empty optional, which is handed on as it is to
    // fix_date_taken_bytes.
    auto specified = a.opt<std::string>("specifiedTime");
    log::info(kTarget, "修复拍摄时间: {} 张图片 -> {}, 来源: {}", paths.size(), target_dir, date_source);
    metadata::BatchJob job;
    // The text is built while paths and target_dir still hold their values; the run_batch call
    // below moves both away.
    job.start_line = fmt::format("开始修复拍摄时间: {} 文件 -> {}, 来源: {}", paths.size(), target_dir, date_source);
    job.event = "fix-date-progress";
    // Captures by value, because this body returns long before the job is done and its locals are
    // gone by then.
    job.rewrite = [date_source, specified](const std::filesystem::path& s, metadata::PhotoBuffers& b) {
      return metadata::fix_date_taken_bytes(s, date_source, specified, b);
    };
    run_batch(reply, "fix-date", std::move(paths), std::move(target_dir), std::move(job),
              [](std::size_t ok, std::size_t n, const std::string& took) {
                log::info(kTarget, "修复拍摄时间完成: {}/{} 张成功, 耗时 {}", ok, n, took);
              });
  });

  registry.add_async("strip_exif_async", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    auto target_dir = native_path(a.get<std::string>("targetDir"));
    // Required as a whole: a call without options is rejected, not run with default choices.
    auto o = a.get<StripOptions>("options");
    log::info(kTarget, "EXIF 脱敏: {} 张图片 -> {}, 选项: exif={}, gps={}, camera={}, xmp={}, ps={}", paths.size(),
              target_dir, o.exif, o.gps, o.camera, o.xmp, o.photoshop);
    metadata::BatchJob job;
    job.start_line = fmt::format("开始元数据脱敏: {} 文件 -> {}, EXIF:{}, GPS:{}, 相机:{}, XMP:{}, PS:{}", paths.size(),
                                 target_dir, o.exif, o.gps, o.camera, o.xmp, o.photoshop);
    job.event = "exif-clean-progress";
    // The callback has the same shape in all three commands, source path and buffers in; what
    // differs between them is the captured settings. Here the lambda keeps its own copy of the
    // options.
    job.rewrite = [o](const std::filesystem::path& s, metadata::PhotoBuffers& b) {
      return metadata::strip_exif_bytes(s, o, b);
    };
    run_batch(reply, "exif-clean", std::move(paths), std::move(target_dir), std::move(job),
              [](std::size_t ok, std::size_t n, const std::string& took) {
                log::info(kTarget, "EXIF 脱敏完成: {}/{} 张成功, 耗时 {}", ok, n, took);
              });
  });

  registry.add_async("write_gps_async", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    auto target_dir = native_path(a.get<std::string>("targetDir"));
    const double lat = a.get<double>("latitude");
    const double lon = a.get<double>("longitude");
    log::info(kTarget, "写入 GPS: {} 张图片 -> {}, 坐标: ({}, {})", paths.size(), target_dir, shortest_decimal(lat),
              shortest_decimal(lon));
    metadata::BatchJob job;
    job.start_line = fmt::format("开始写入GPS: {} 文件 -> {}, 坐标: {}, {}", paths.size(), target_dir,
                                 shortest_decimal(lat), shortest_decimal(lon));
    job.event = "write-gps-progress";
    // Passes on the decoded doubles themselves; the shortened decimal texts above serve the log
    // and the start line.
    job.rewrite = [lat, lon](const std::filesystem::path& s, metadata::PhotoBuffers& b) {
      return metadata::write_gps_bytes(s, lat, lon, b);
    };
    run_batch(reply, "write-gps", std::move(paths), std::move(target_dir), std::move(job),
              [](std::size_t ok, std::size_t n, const std::string& took) {
                log::info(kTarget, "写入 GPS 完成: {}/{} 张成功, 耗时 {}", ok, n, took);
              });
  });
}

}  // namespace orvanta
