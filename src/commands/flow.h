#pragma once
// The common flow of the long commands: path checks, the blocking job under a cancel scope,
// the finish log line and the answer.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.h"
#include "tasks/cancel.h"

namespace orvanta {

// A path argument as the commands use it: a `\\server\share\...` text becomes the local
// folder of the connected share, anything else stays as it is. Applied to every folder and
// file argument before its checks, so a share works as a work folder.
std::string native_path(const std::string& path);
std::vector<std::string> native_paths(std::vector<std::string> paths);

// "非法目录（必须是绝对路径）: {}" unless the path is absolute.
Status require_absolute_dir(const std::string& path);
// "非法路径（必须是绝对路径）: {}" unless absolute; "拒绝操作目录: {}" when it names a
// directory (links followed). A path whose metadata cannot be read passes.
Status require_file_path(const std::string& path);
// The two checks over a folder argument and a list of file arguments, first failure wins.
Status check_paths(const std::vector<std::string>& dirs, const std::vector<std::string>& files);

using ScopedJob = std::function<Outcome(const CancelToken&)>;
using PlainJob = std::function<Outcome()>;
using Continuation = std::function<void(Outcome)>;

// Registers a token for `scope`, runs the job on the blocking pool, and when it ends turns an
// exception into "任务执行异常: {}", unregisters the token, logs the finish line and calls
// `then` on a worker with the job's result unchanged.
void run_blocking_task(const char* scope, ScopedJob job, const Continuation& then);
// The same for jobs that take no token and write no finish line (listing, thumbnails).
void run_blocking_unscoped(PlainJob job, const Continuation& then);

// The rows of an answer (a list of records) whose `success` is true.
std::size_t count_successes(const ojson& rows);

// The usual tail: run the job under a scope and answer its outcome.
void run_and_answer(const char* scope, ScopedJob job, const Reply& reply);

}  // namespace orvanta
