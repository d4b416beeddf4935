#pragma once
// The batch move: a list of files moved into one folder, keeping their names unless a name is
// taken there, one row per source at its own position. Runs on one blocking-pool thread with a
// progress event before each file; nothing is shared but the cancel token and the event bridge.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tasks/batch_records.h"
#include "tasks/cancel.h"
#include "util/result.h"

namespace orvanta::file_ops {

// What tests put between the parts of the job.
struct MoveOptions {
  // Called after a file's new path is chosen, just before the move.
  std::function<void(const std::filesystem::path& source, const std::filesystem::path& target)> before_move;
};

// Rows: "已{word}: {} -> {}" on success; "文件不存在", "目标目录与源文件所在目录相同，已跳过" or the
// move's own error text. `total_size` sums the sizes of the files moved. Errors:
// "创建目标目录失败: {}", "[CANCELLED] 用户已取消操作" (files moved before stay moved).
// Events: `event` (a progress payload, the full source path as the item).
Result<BatchResult> move_files(const std::vector<std::string>& sources, const std::string& target,
                               const CancelToken& token, const char* word = "移动", const char* event = "move-progress",
                               const MoveOptions& options = {});

}  // namespace orvanta::file_ops
