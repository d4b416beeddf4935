#pragma once
// Organising files into folder levels: every regular file of the source folders is moved into a
// tree below the target, one folder level per tag of the rule (kind, date, size, camera, place),
// under a free name. The whole list is collected before the first move, then the files are
// handled one after another with a progress event before each. The job runs on one
// blocking-pool thread; nothing is shared but the cancel token and the event bridge.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "geocode/geocode.h"
#include "organize/file_facts.h"
#include "tasks/cancel.h"
#include "util/json.h"
#include "util/result.h"

namespace orvanta::organize {

// The folder levels from outermost to innermost, and where the dates come from ("modified",
// "created", "taken"; only the date tags read it).
struct OrganizeRule {
  std::vector<std::string> tags;
  std::string time_source;
};
// `OrganizeRule { tags: ["type", "year"], time_source: "taken" }`, as the log shows it.
std::string debug_form(const OrganizeRule& rule);
// `["type", "year"]`.
std::string debug_form(const std::vector<std::string>& texts);

struct OrganizeResult {
  std::string source_path;
  std::string target_path;  // "" when none was computed
  bool success = false;
  std::optional<std::string> error;
  std::optional<FileMetadata> metadata;
  std::uint64_t process_time_ms = 0;
};
ojson to_json(const OrganizeResult& r);
ojson to_json(const std::vector<OrganizeResult>& rows);

struct OrganizeProgress {
  std::uint64_t total = 0;
  std::uint64_t processed = 0;
  std::uint64_t success_count = 0;
  std::uint64_t fail_count = 0;
  std::optional<std::string> current_file;  // the name; none in the final event
  double percentage = 0.0;
};
ojson to_json(const OrganizeProgress& p);
// Sends `organize-progress`; a failure to deliver is ignored.
void emit_organize_progress(const OrganizeProgress& p);

// The full target path of one file: one level per tag below `target_dir` as given, each level
// sanitised (at most 255 bytes), then a free name in that folder (the file's own, else
// name_1 ...). Errors: "无法获取文件名", "未知时间来源".
Result<std::string> build_target_path(const std::filesystem::path& file, const std::string& target_dir,
                                      const OrganizeRule& rule, const FileFacts& facts);

// What tests put between the parts of the job.
struct OrganizeOptions {
  const geocode::GeocoderCell* geocoder = nullptr;  // the process-wide one when null
  // Called after a file's target is chosen and its folder made, just before the move.
  std::function<void(const std::filesystem::path& source, const std::filesystem::path& target)> before_move;
};

// The job. Errors: "创建目标目录失败: {}", "目标目录不能与源目录相同: {}", and
// "[CANCELLED] 用户已取消操作" (the files moved before stay moved; no final event).
Result<std::vector<OrganizeResult>> organize_files(const std::vector<std::string>& source_dirs,
                                                   const std::string& target_dir, const OrganizeRule& rule,
                                                   const CancelToken& token, const OrganizeOptions& options = {});

}  // namespace orvanta::organize
