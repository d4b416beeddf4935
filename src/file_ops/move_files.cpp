/*
 * Moves the sources one after another on the calling thread. Each turn reports progress, polls the
 * cancel token, checks the source, picks a free name in the target folder and moves the file. A
 * source that cannot be moved becomes a failed row and the loop goes on, so row i belongs to
 * source i. Two things end the job with an error instead: a target folder that cannot be created,
 * and a cancelled token.
 */
#include "file_ops/move_files.h"

#include <sys/stat.h>

#include <system_error>

#include "tasks/progress.h"
#include "util/file_helpers.h"
#include "util/log.h"
#include "util/paths.h"

namespace orvanta::file_ops {
namespace {
constexpr const char* kLogTarget = "orvanta::file_ops";
}  // namespace

Result<BatchResult> move_files(const std::vector<std::string>& sources, const std::string& target,
                               const CancelToken& token, const char* word, const char* event,
                               const MoveOptions& options) {
  using R = Result<BatchResult>;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) return R::failure("创建目标目录失败: " + ec.message());
  }
  // Without a canonical form no file is taken for one already in the target.
  const auto target_canonical = canonical_path(target);
  const std::filesystem::path dir(target);

  const std::uint64_t n = sources.size();
  BatchResult out;
  out.results.reserve(sources.size());
  const auto fail = [&](std::string error) {
    out.results.push_back({false, std::nullopt, std::move(error)});
    ++out.fail_count;
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string& source = sources[i];
    // Reports the number of sources already handled, not moved: the third of four is announced as
    // 2 of 4 even if both before it failed.
    emit_progress(event, {n, i, source, percent_of(i, n)});
    if (token.is_cancelled()) {
      // The answer of a stopped job holds no rows: the files moved so far go to the log.
      std::string list;
      for (const auto& r : out.results) {
        if (r.success && r.message) list += "\n" + *r.message;
      }
      log::info(kLogTarget, "批量{}已停止: 已{} {} 个文件{}", word, word, out.success_count, list);
      return R::failure(cancelled_error());
    }

    struct stat s {};
    // stat follows links, so a link to a regular file passes here, while a folder or a dangling
    // link gets a failed row.
    if (::stat(source.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) {
      log::warn(kLogTarget, "源文件不存在，跳过: {}", source);
      fail("文件不存在");
      continue;
    }
    const std::filesystem::path from(source);
    if (target_canonical && from.has_parent_path()) {
      // Comparing canonical forms catches the same folder spelled in two ways. Without this check
      // a file already in the target would find its own name taken and be renamed.
      const auto parent = canonical_path(from.parent_path());
      if (parent && *parent == *target_canonical) {
        log::warn(kLogTarget, "目标目录与源文件所在目录相同，跳过: {}", source);
        fail("目标目录与源文件所在目录相同，已跳过");
        continue;
      }
    }
    const std::string name(paths::last_component(source).value_or("unknown"));
    const UniqueTarget chosen = unique_target_path(dir, name);
    const std::string target_text = path_to_string(chosen.path);
    struct stat again {};
    // The size has to be read before the move, since afterwards the source path no longer leads to
    // the file. An unreadable size counts as 0 and does not stop the move.
    const std::uint64_t size = ::stat(source.c_str(), &again) == 0 ? static_cast<std::uint64_t>(again.st_size) : 0;
    if (options.before_move) options.before_move(from, chosen.path);
    if (Status moved = move_file(from, chosen.path); !moved.ok()) {
      // The log line reads the error text before fail() takes it over by move; the order matters.
      log::error(kLogTarget, "{}失败 {} -> {}: {}", word, source, target, moved.error);
      fail(std::move(moved.error));
      continue;
    }
    log::info(kLogTarget, "{}: {} -> {}", word, source, target_text);
    // The cancel branch collects these messages for its log.
    out.results.push_back({true, fmt::format("已{}: {} -> {}", word, source, target_text), std::nullopt});
    ++out.success_count;
    out.total_size += size;
  }
  out.total = out.results.size();
  log::info(kLogTarget, "批量{}完成: 成功 {}, 失败 {} -> {}", word, out.success_count, out.fail_count, target);
  emit_progress(event, {n, n, std::nullopt, 100.0});
  return R::success(std::move(out));
}

}  // namespace orvanta::file_ops
