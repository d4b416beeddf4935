/*
 * Both kinds of removal run through one loop, which differs by flavour in its presence check, some
 * texts and its final event. Each path passes the presence check, then the comparison with the
 * scan's record, and only then goes to the bin or is unlinked. A failure becomes a row and the
 * loop goes on; only cancellation ends it early. The counts are taken from the rows at the end.
 */
#include "duplicates/removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "duplicates/scan.h"
#include "duplicates/walk.h"
#include "platform/trash.h"
#include "tasks/progress.h"
#include "util/log.h"

namespace orvanta::duplicates {
namespace {

constexpr const char* kLogTarget = "orvanta::duplicates";
constexpr const char* kCleanupTarget = "orvanta::cleanup";

enum class Flavour { Duplicates, LowQuality };

// Sent before file i is handled, so `i` is the number already done: the third of four paths
// reports 2 and 50 %. Called only inside the loop, where n is at least 1, so the division holds.
void emit_step(const char* event, std::size_t n, std::size_t i, const std::string& path) {
  ProgressPayload p;
  p.total = n;
  p.processed = i;
  p.current_item = path;
  p.percentage = static_cast<double>(i) / static_cast<double>(n) * 100.0;
  emit_progress(event, p);
}

BatchItemResult ok_row(std::string message) { return BatchItemResult{true, std::move(message), std::nullopt}; }
BatchItemResult fail_row(std::string error) { return BatchItemResult{false, std::nullopt, std::move(error)}; }

Result<BatchResult> remove_all(Flavour flavour, const CancelToken& token, const std::vector<std::string>& paths,
                               bool use_trash, const char* event, const char* scan_record, const TrashFn& trash) {
  const bool dup = flavour == Flavour::Duplicates;
  const char* target = dup ? kLogTarget : kCleanupTarget;
  BatchResult out;
  const std::size_t n = paths.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& path = paths[i];
    emit_step(event, n, i, path);
    // Tested between files, so a removal that has begun is finished first. The rows gathered so
    // far are dropped with the answer.
    if (token.is_cancelled()) return Result<BatchResult>::failure(cancelled_error());
    struct stat st {};
    // For duplicates stat follows a symbolic link and a directory is refused; for low-quality
    // images lstat looks at the entry itself, so a link whose target is gone still counts as
    // present.
    const bool present = dup ? ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) : ::lstat(path.c_str(), &st) == 0;
    if (!present) {
      if (dup) {
        log::warn(target, "文件不存在或不是文件，跳过: {}", path);
        out.results.push_back(fail_row("文件不存在或不是文件"));
      } else {
        out.results.push_back(fail_row("文件不存在"));
      }
      continue;
    }
    // The file must still be the one the scan reported: a file replaced or rewritten since
    // then is not the copy the user chose.
    if (Status same = unchanged_since_scan(scan_record, path); !same.ok()) {
      log::warn(target, "{}: {}", same.error, path);
      out.results.push_back(fail_row(same.error));
      continue;
    }
    // Measured before the removal, since afterwards the path no longer leads to a size. If this
    // look-up fails the length counts as 0 and the removal still goes ahead.
    struct stat len {};
    const std::uint64_t length = ::stat(path.c_str(), &len) == 0 ? static_cast<std::uint64_t>(len.st_size) : 0;
    if (use_trash) {
      Status s = trash(path);
      if (s.ok()) {
        if (dup) {
          log::info(target, "移至回收站: {} ({} 字节)", path, length);
        } else {
          log::debug(target, "删除低质图片: {}", path);
        }
        out.results.push_back(ok_row("已移至回收站: " + path));
        out.total_size += length;
      } else {
        if (dup) {
          log::error(target, "移至回收站失败 {}: {}", path, s.error);
        } else {
          log::error(target, "删除低质图片失败 {}: {}", path, s.error);
        }
        out.results.push_back(fail_row("移至回收站失败: " + s.error));
      }
    } else if (::unlink(path.c_str()) == 0) {
      log::info(target, "永久删除: {} ({} 字节)", path, length);
      out.results.push_back(ok_row("已删除: " + path));
      out.total_size += length;
    } else {
      // Copied at once, because the formatting and logging calls that follow may change errno.
      const int e = errno;
      const std::string text = fmt::format("{} (os error {})", std::strerror(e), e);
      log::error(target, "删除失败 {}: {}", path, text);
      out.results.push_back(fail_row("删除失败: " + text));
    }
  }
  // Each path has left exactly one row by now, so this equals n, and the two counters below add up
  // to it.
  out.total = out.results.size();
  for (const auto& r : out.results) (r.success ? out.success_count : out.fail_count)++;
  if (dup) {
    log::info(target, "清理重复文件完成: 成功 {}, 失败 {}, 释放 {} 字节", out.success_count, out.fail_count,
              out.total_size);
    ProgressPayload p;
    p.total = n;
    p.processed = n;
    p.percentage = 100.0;
    emit_progress(event, p);
  } else {
    log::info(target, "删除低质图片完成: 成功 {}, 失败 {}", out.success_count, out.fail_count);
  }
  return Result<BatchResult>::success(std::move(out));
}

}  // namespace

const TrashFn& system_trash() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid as a default argument.
  static const TrashFn fn = [](const std::string& path) { return platform::move_to_trash(path); };
  return fn;
}

Result<BatchResult> run_clean_duplicates(const CancelToken& token, const std::vector<std::string>& paths,
                                         bool use_trash, const TrashFn& trash) {
  return remove_all(Flavour::Duplicates, token, paths, use_trash, kCleanEvent, kScanRecord, trash);
}

Result<BatchResult> run_low_quality_removal(const CancelToken& token, const std::vector<std::string>& paths,
                                            const char* event, const char* scan_record, const TrashFn& trash) {
  // The fixed `true` selects the bin, which keeps the unlink branch out of reach for this job.
  return remove_all(Flavour::LowQuality, token, paths, true, event, scan_record, trash);
}

}  // namespace orvanta::duplicates
