#include "metadata/photo_batch.h"

#include <malloc.h>
#include <sys/stat.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <system_error>
#include <unordered_map>

#include "platform/text_case.h"
#include "util/log.h"
#include "util/paths.h"

namespace orvanta::metadata {
namespace {

constexpr const char* kTarget = "orvanta::metadata";

// Path components the way the skip rule compares them: '/' separates, empty and "." components
// do not count, a leading '/' is a component of its own.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// One file's operation; whatever it throws (running out of memory on a hostile file, say)
// becomes that file's error, so the rest of the batch goes on and every file gets its row.
Status run_operation(const BatchJob& job, const std::string& source, const std::string& target) {
  try {
    return job.operation(std::filesystem::path(source), std::filesystem::path(target));
  } catch (const std::exception& e) {
    return Status::failure(fmt::format("处理异常: {}", e.what()));
  } catch (...) {
    return Status::failure("处理异常: unknown error");
  }
}

// One file's new bytes written under a temporary name beside its target; whatever the rewrite
// throws becomes that file's error, as with an operation.
Status stage_one(const BatchJob& job, const std::string& source, const std::string& target, PhotoBuffers& buffers,
                 StagedFile& staged) {
  try {
    if (Status s = job.rewrite(std::filesystem::path(source), buffers); !s.ok()) return s;
    return stage_create(std::filesystem::path(target), buffers.head, buffers.tail, staged);
  } catch (const std::exception& e) {
    return Status::failure(fmt::format("处理异常: {}", e.what()));
  } catch (...) {
    return Status::failure("处理异常: unknown error");
  }
}

void fail_row(FileProcessResult& row, Status&& s) {
  log::error(kTarget, "处理失败 {}: {}", row.source_path, s.error);
  row.error = std::move(s.error);
}

// The staged files of a batch made durable together (the waits spread over the pool), then put
// in place in input order and the folder synced once. Only then are their rows successes.
void place_batch(std::vector<FileProcessResult>& rows, std::vector<StagedFile>& staged, const std::string& output_dir) {
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (!staged[i].temp.empty()) waiting.push_back(i);
  }
  if (waiting.empty()) return;
  std::vector<Status> synced(staged.size());
  tbb::parallel_for_each(waiting.begin(), waiting.end(), [&](std::size_t i) { synced[i] = sync_staged(staged[i]); });
  std::vector<std::size_t> placed;
  for (std::size_t i : waiting) {
    Status s = synced[i].ok() ? place_staged(staged[i]) : std::move(synced[i]);
    if (s.ok()) {
      placed.push_back(i);
    } else {
      fail_row(rows[i], std::move(s));
    }
  }
  if (placed.empty()) return;
  sync_folder(std::filesystem::path(output_dir));
  for (std::size_t i : placed) {
    log::debug(kTarget, "处理成功: {} -> {}", rows[i].source_path, rows[i].target_path);
    rows[i].success = true;
  }
}

}  // namespace

bool is_name_taken(const std::unordered_set<std::string>& claimed, const std::string& output_dir,
                   const std::string& name) {
  if (claimed.count(platform::to_lower_full(name))) return true;
  return exists(paths::join(output_dir, name));
}

std::vector<PlanEntry> plan_output_paths(const std::vector<std::string>& paths, const std::string& output_dir) {
  std::unordered_set<std::string> claimed;
  // Per name, the first suffix not yet known to be taken: names only get claimed during planning,
  // so the suffixes below it stay taken, and many files of one name cost no quadratic probing.
  std::unordered_map<std::string, std::uint64_t> next_suffix;
  const auto out_parts = components(output_dir);
  std::vector<PlanEntry> plan;
  plan.reserve(paths.size());
  for (const auto& src : paths) {
    auto parts = components(src);
    // The source's own folder is never written to.
    if (!parts.empty() && parts.back() != "/") {
      parts.pop_back();
      if (parts == out_parts) {
        plan.push_back({std::nullopt});
        continue;
      }
    }
    std::string name(paths::last_component(src).value_or("unknown"));
    if (is_name_taken(claimed, output_dir, name)) {
      const auto dot = name.find_last_of('.');
      const bool has_ext = dot != std::string::npos && dot != 0;
      const std::string stem = has_ext ? name.substr(0, dot) : name;
      const std::string ext = has_ext ? name.substr(dot) : std::string();
      std::uint64_t& n = next_suffix.try_emplace(name, 1).first->second;
      for (;; ++n) {
        std::string candidate = stem;
        candidate.append("_").append(std::to_string(n)).append(ext);
        if (!is_name_taken(claimed, output_dir, candidate)) {
          name = std::move(candidate);
          ++n;
          break;
        }
      }
    }
    claimed.insert(platform::to_lower_full(name));
    plan.push_back({paths::join(output_dir, name)});
  }
  return plan;
}

Result<std::vector<FileProcessResult>> process_image_batch(const std::vector<std::string>& paths,
                                                           const std::string& output_dir, const BatchJob& job,
                                                           const CancelToken& token) {
  log::info(kTarget, "{}", job.start_line);
  struct stat st {};
  if (::stat(output_dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    if (ec) return {std::nullopt, "创建目标目录失败: " + ec.message()};
  }
  const auto plan = plan_output_paths(paths, output_dir);
  const std::uint64_t total = paths.size();
  std::vector<FileProcessResult> rows(paths.size());
  std::vector<StagedFile> staged(paths.size());
  std::atomic<std::uint64_t> started{0};
  std::atomic<bool> cancelled{false};
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});

  // One set of buffers per worker, grown to the largest file it met and kept for the next.
  auto buffers = std::make_unique<tbb::enumerable_thread_specific<PhotoBuffers>>();
  tbb::task_group_context ctx;
  tbb::parallel_for_each(
      order.begin(), order.end(),
      [&](std::size_t i) {
        if (token.is_cancelled()) {
          cancelled.store(true);
          ctx.cancel_group_execution();
          return;
        }
        const std::uint64_t n = started.fetch_add(1) + 1;
        ProgressPayload p;
        p.total = total;
        p.processed = std::min(n, total);
        if (auto name = paths::last_component(paths[i])) p.current_item = std::string(*name);
        p.percentage = total == 0 ? 100.0 : static_cast<double>(p.processed) / static_cast<double>(total) * 100.0;
        emit_progress(job.event, p);

        FileProcessResult& row = rows[i];
        row.source_path = paths[i];
        if (!plan[i].target) {
          log::error(kTarget, "处理失败 {}: {}", paths[i], kSameFolderSkip);
          row.error = kSameFolderSkip;
          return;
        }
        row.target_path = *plan[i].target;
        if (job.rewrite) {
          Status s = stage_one(job, paths[i], row.target_path, buffers->local(), staged[i]);
          if (!s.ok()) fail_row(row, std::move(s));
          return;
        }
        Status s = run_operation(job, paths[i], row.target_path);
        if (s.ok()) {
          log::debug(kTarget, "处理成功: {} -> {}", paths[i], row.target_path);
          row.success = true;
        } else {
          log::error(kTarget, "处理失败 {}: {}", paths[i], s.error);
          row.error = std::move(s.error);
        }
      },
      ctx);
  if (job.rewrite) {
    // Some megabytes a worker that the allocator would otherwise keep in its per-thread arenas
    // after the batch.
    buffers.reset();
    ::malloc_trim(0);
  }
  // Also after a cancellation: the files finished so far stay, and no temporary file does.
  place_batch(rows, staged, output_dir);
  if (cancelled.load()) return {std::nullopt, cancelled_error()};

  const auto ok =
      static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.success; }));
  log::info(kTarget, "图像处理完成: 成功 {}, 失败 {} -> {}", ok, rows.size() - ok, output_dir);
  ProgressPayload last;
  last.total = total;
  last.processed = total;
  last.percentage = 100.0;
  emit_progress(job.event, last);
  return {std::move(rows), {}};
}

}  // namespace orvanta::metadata
