#include "commands/files.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "platform/launcher.h"
#include "util/log.h"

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
  if (auto err = platform::launcher().open_url(url)) return Outcome::failure(fmt::format("打开浏览器失败: {}", *err));
  return Outcome::success();
}

Outcome open_in_explorer(const std::string& path) {
  log::debug(LOG_TARGET, "打开资源管理器: {}", path);
  std::filesystem::path p(path);
  if (!p.is_absolute()) return Outcome::failure(fmt::format("非法路径（必须是绝对路径）: {}", path));
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);  // links followed
  if (ec || !std::filesystem::exists(st)) return Outcome::failure(fmt::format("文件不存在: {}", path));
  if (auto err = platform::launcher().show_in_folder(p)) {
    return Outcome::failure(fmt::format("打开资源管理器失败: {}", *err));
  }
  return Outcome::success();
}

void register_files_open_commands(Registry& registry) {
  registry.add_sync("open_url", [](const Args& a) { return open_url(a.get<std::string>("url")); });
  registry.add_sync("open_in_explorer", [](const Args& a) { return open_in_explorer(a.get<std::string>("path")); });
}

}  // namespace orvanta
