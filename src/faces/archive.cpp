/*
 * Copies the photos of each group into a folder named after the group and records one result row
 * per path, in input order. The total is counted before any copying; a bad photo only fails its
 * own row, while a relative output folder, a failed folder creation or a cancel ends the whole
 * call.
 */
#include "faces/archive.h"

#include <filesystem>
#include <system_error>

#include "tasks/cancel.h"
#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::faces {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "orvanta::commands::faces";

bool is_regular_source(const std::string& p) {
  const fs::path path(p);
  if (!path.is_absolute()) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // links followed
}

}  // namespace

Result<BatchResult> archive_by_person(const std::string& output_dir, const std::vector<ArchiveGroup>& groups,
                                      const CancelCheck& cancelled) {
  using R = Result<BatchResult>;
  if (!fs::path(output_dir).is_absolute()) return R::failure("非法目录（必须是绝对路径）: " + output_dir);
  BatchResult out;
  for (const auto& g : groups) out.total += g.paths.size();
  out.results.reserve(out.total);
  for (const auto& g : groups) {
    const fs::path folder = fs::path(output_dir) / sanitize_file_name(g.name);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return R::failure("创建目录失败: " + ec.message());
    for (const auto& p : g.paths) {
      // Copies made before a cancel stay on disk, but their rows are dropped with the failed call.
      if (cancelled && cancelled()) return R::failure(cancelled_error());
      if (!is_regular_source(p)) {
        out.results.push_back({false, std::nullopt, "非法或不存在源文件: " + p});
        continue;
      }
      const fs::path src(p);
      std::string name = src.has_filename() ? path_to_string(src.filename()) : std::string("unknown");
      // A name taken between the look-up and the copy is never overwritten: look again.
      std::error_code size_ec;
      const std::uintmax_t size = fs::file_size(src, size_ec);
      Status copied = Status::failure("");
      // Only the error text for an existing target is worth another attempt; success or any other
      // error leaves the loop at once. After eight collisions the last error goes into the row.
      for (int attempt = 0; attempt < 8; ++attempt) {
        copied = copy_file_new(src, unique_target_path(folder, name).path);
        if (copied.ok() || copied.error.rfind("目标文件已存在", 0) != 0) break;
      }
      if (copied.ok()) {
        ++out.success_count;
        // An unreadable size leaves the byte total short but does not turn a good copy into a
        // failure.
        if (!size_ec) out.total_size += size;
        out.results.push_back({true, std::nullopt, std::nullopt});
      } else {
        log::error(kLogTarget, "归档复制失败 {}: {}", p, copied.error);
        out.results.push_back({false, std::nullopt, copied.error});
      }
    }
  }
  out.fail_count = out.total - out.success_count;
  return R::success(std::move(out));
}

}  // namespace orvanta::faces
