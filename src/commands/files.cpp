#include "commands/files.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "commands/flow.h"
#include "file_ops/file_ops.h"
#include "platform/launcher.h"
#include "util/durations.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta {
namespace {
constexpr const char* LOG_TARGET = "orvanta::commands::files";

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
}  // namespace

Outcome open_url(const std::string& url) {
  if (!starts_with(url, "https://") && !starts_with(url, "http://")) {
    return Outcome::failure(fmt::format("不支持的链接: {}", url));
  }
  log::debug(LOG_TARGET, "打开链接: {}", url);
  if (Status s = platform::launcher().open_url(url); !s.ok())
    return Outcome::failure(fmt::format("打开浏览器失败: {}", s.error));
  return Outcome::success();
}

Outcome open_in_explorer(const std::string& path) {
  log::debug(LOG_TARGET, "打开资源管理器: {}", path);
  std::filesystem::path p(path);
  if (!p.is_absolute()) return Outcome::failure(fmt::format("非法路径（必须是绝对路径）: {}", path));
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);  // links followed
  if (ec || !std::filesystem::exists(st)) return Outcome::failure(fmt::format("文件不存在: {}", path));
  if (Status s = platform::launcher().show_in_folder(p); !s.ok()) {
    return Outcome::failure(fmt::format("打开资源管理器失败: {}", s.error));
  }
  return Outcome::success();
}

void register_files_open_commands(Registry& registry) {
  registry.add_sync("open_url", [](const Args& a) { return open_url(a.get<std::string>("url")); });
  registry.add_sync("open_in_explorer", [](const Args& a) { return open_in_explorer(native_path(a.get<std::string>("path"))); });
}

void register_folder_commands(Registry& registry) {
  registry.add_async("scan_directory", [](const Args& a, const Reply& reply) {
    auto path = native_path(a.get<std::string>("path"));
    log::info(LOG_TARGET, "扫描目录: {}", path);
    const Stopwatch watch;
    run_blocking_unscoped(
        [path, watch]() {
          // Written straight to text: a tree of 100,000 records costs more than the walk.
          auto listing = file_ops::scan_files_json(path);
          log::info(LOG_TARGET, "扫描完成: {} 个文件, 耗时 {}", listing.count, format_duration(watch.elapsed()));
          return Outcome::success_text(std::move(listing.json));
        },
        [reply](Outcome out) { send_outcome(reply, std::move(out)); });
  });
  registry.add_async("get_directory_stats", [](const Args& a, const Reply& reply) {
    auto paths = native_paths(a.get<std::vector<std::string>>("paths"));
    log::info(LOG_TARGET, "获取目录统计: {} 个路径", paths.size());
    run_blocking_unscoped(
        [paths]() {
          auto result = file_ops::directory_stats(paths);
          if (!result.ok()) return Outcome::failure(result.error);
          const auto& s = *result.value;
          log::info(LOG_TARGET, "目录统计: {} 文件, {} 目录, {} 字节", s.total_files, s.total_dirs, s.total_size);
          return Outcome::success(file_ops::to_json(s));
        },
        [reply](const Outcome& out) { send_outcome(reply, out); });
  });
}

}  // namespace orvanta
