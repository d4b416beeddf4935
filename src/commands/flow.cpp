/*
 * Carries a command from its checked paths to its answer. A job runs on the blocking pool, what it
 * throws becomes a failed outcome, and the continuation is then handed to a worker. The scoped
 * form also registers a cancel token before the job is queued and removes it before the
 * continuation starts; the unscoped form has no token.
 */
#include "commands/flow.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/smb.h"
#include "tasks/runtime.h"
#include "util/durations.h"
#include "util/exceptions.h"
#include "util/log.h"
#include "util/stopwatch.h"

namespace orvanta {
namespace {
constexpr const char* kTarget = "orvanta::commands";

// On Linux a path is absolute when it begins with "/". A Windows build swaps this one check.
bool is_absolute_path(const std::string& path) { return std::filesystem::path(path).is_absolute(); }

// Runs the continuation on a worker, or right here when no worker can be had.
void continue_with(const Continuation& then, Outcome out) {
  auto shared = std::make_shared<Outcome>(std::move(out));
  // The outcome sits behind a shared pointer so that it is still at hand when spawning fails. It
  // is moved out once: by the worker, or here.
  if (!runtime::spawn([then, shared] { then(std::move(*shared)); }).ok()) then(std::move(*shared));
}
}  // namespace

std::string native_path(const std::string& path) { return platform::to_native_path(path); }

std::vector<std::string> native_paths(std::vector<std::string> paths) {
  // Converted in place, so number and order stay the same.
  for (auto& p : paths) p = platform::to_native_path(p);
  return paths;
}

Status require_absolute_dir(const std::string& path) {
  if (!is_absolute_path(path)) return Status::failure(fmt::format("非法目录（必须是绝对路径）: {}", path));
  return Status::success();
}

Status require_file_path(const std::string& path) {
  if (!is_absolute_path(path)) return Status::failure(fmt::format("非法路径（必须是绝对路径）: {}", path));
  struct stat st {};
  // Only an existing folder is refused. A path that stat cannot read passes, missing files
  // included; stat follows links, so a link to a folder is refused.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Status::failure(fmt::format("拒绝操作目录: {}", path));
  }
  return Status::success();
}

// Folders are checked first, and the first failure is the one reported.
Status check_paths(const std::vector<std::string>& dirs, const std::vector<std::string>& files) {
  for (const auto& d : dirs) {
    if (Status s = require_absolute_dir(d); !s.ok()) return s;
  }
  for (const auto& f : files) {
    if (Status s = require_file_path(f); !s.ok()) return s;
  }
  return Status::success();
}

void run_blocking_task(const char* scope, ScopedJob job, const Continuation& then) {
  const Stopwatch watch;
  // Registered before the job is queued, so a cancel that arrives while it waits for a worker
  // already marks this token.
  auto token = register_operation(scope);
  auto finish = [token, watch, then](Outcome out) {
    const auto elapsed = watch.elapsed();
    // The mark only chooses the log line. Unregistering comes before the continuation, so the
    // operation is off the registry when the caller gets its answer.
    const bool cancelled = token->is_cancelled();
    unregister_operation(token);
    auto text = format_duration(elapsed);
    if (cancelled) {
      log::info(kTarget, "批量任务已取消, 耗时 {}", text);
    } else {
      log::debug(kTarget, "批量任务完成, 耗时 {}", text);
    }
    // The result goes back unchanged: a late mark does not turn a finished job into an error.
    continue_with(then, std::move(out));
  };
  Status started = runtime::spawn_blocking([job = std::move(job), token, finish] {
    Outcome out;
    // An exception must not skip finish, or the operation would stay registered and the caller
    // would get no answer.
    try {
      out = job(*token);
    } catch (...) {
      out = Outcome::failure(fmt::format("任务执行异常: {}", exception_text(std::current_exception())));
    }
    finish(std::move(out));
  });
  // When the job cannot be queued, the failed status takes the same way out, so the token is still
  // removed and the continuation still runs.
  if (!started.ok()) finish(started);
}

// The job gets no token, so it cannot be asked to stop once queued.
void run_blocking_unscoped(PlainJob job, const Continuation& then) {
  Status started = runtime::spawn_blocking([job = std::move(job), then] {
    Outcome out;
    try {
      out = job();
    } catch (...) {
      out = Outcome::failure(fmt::format("任务执行异常: {}", exception_text(std::current_exception())));
    }
    continue_with(then, std::move(out));
  });
  if (!started.ok()) continue_with(then, started);
}

void run_and_answer(const char* scope, ScopedJob job, const Reply& reply) {
  run_blocking_task(scope, std::move(job), [reply](const Outcome& out) { send_outcome(reply, out); });
}

std::size_t count_successes(const ojson& rows) {
  std::size_t n = 0;
  for (const auto& row : rows) {
    // Only a boolean true counts: rows with success true, success 1 and no success at all give 1.
    if (row.is_object() && row.contains("success") && row["success"].is_boolean() && row["success"].get<bool>()) ++n;
  }
  return n;
}

}  // namespace orvanta
