#pragma once
// The batch job shared by the three photo commands: create the output folder, plan one free
// output name per file in input order, then run the per-file operation on the data-parallel
// pool with a progress event before each file and a final one at 100 %.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "metadata/exif.h"
#include "metadata/photo_ops.h"
#include "tasks/batch_records.h"
#include "tasks/cancel.h"
#include "tasks/progress.h"
#include "util/file_helpers.h"

namespace orvanta::metadata {

inline constexpr const char* kSameFolderSkip = "输出目录与源文件所在目录相同，为避免覆盖原文件已跳过";

// A target path in the output folder, or (no target) the skip message.
struct PlanEntry {
  std::optional<std::string> target;
};

// True when the lower-cased name is claimed already, or the folder joined with the name exists.
bool is_name_taken(const std::unordered_set<std::string>& claimed, const std::string& output_dir,
                   const std::string& name);

// Sequential, in input order; claims each final name lower-cased.
std::vector<PlanEntry> plan_output_paths(const std::vector<std::string>& paths, const std::string& output_dir);

// One file's operation: source and target -> success or the error text.
using PhotoOperation = std::function<Status(const std::filesystem::path&, const std::filesystem::path&)>;

// One file's new content: source -> the target's bytes in `buffers` (head, then tail), or the
// error text.
// Writes nothing. Each worker of a batch hands it the same buffers for all its files.
using PhotoRewrite = std::function<Status(const std::filesystem::path&, PhotoBuffers& buffers)>;

// A job with a rewrite writes every file of the batch under a temporary name beside its target,
// makes them all durable together, then gives each its final name (never over an existing
// entry) and syncs the folder once: no final name ever holds a partial file, and no row says
// done before its file is on disk. Its buffers go when the files are written, and the memory
// they took is given back to the system. A job without one calls `operation`, which writes the
// file.
struct BatchJob {
  std::string start_line;  // logged at info before anything else
  const char* event = "";  // the progress event
  PhotoOperation operation;
  PhotoRewrite rewrite;
};

// The rows in input order, or an error text ("创建目标目录失败: {}", "[CANCELLED] 用户已取消操作").
// On cancellation the files finished so far are put in place as in a complete batch; no
// temporary file remains.
Result<std::vector<FileProcessResult>> process_image_batch(const std::vector<std::string>& paths,
                                                           const std::string& output_dir, const BatchJob& job,
                                                           const CancelToken& token);

}  // namespace orvanta::metadata
