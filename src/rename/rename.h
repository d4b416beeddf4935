#pragma once
// Batch rename from templates: every file of a list gets a name built from a template of tags
// (dates, kind, size, camera, place, a counter) and separators, and is moved under that name
// into one target folder. Files are handled one after another on one blocking-pool thread, in
// list order, with a progress event before each; nothing is shared but the cancel token and the
// event bridge.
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

namespace orvanta::rename {

// part_type "tag" (value: a tag name) or "separator" (value: copied as it stands); any other
// type, "Tag" included, gives nothing.
struct TemplatePart {
  std::string part_type;
  std::string value;
};

struct RenameRule {
  std::vector<TemplatePart> template_parts;
  std::string time_source;  // "modified", "created" or "taken"
  std::uint32_t start_index = 0;
};

struct RenameResult {
  std::string source_path;
  std::string new_name;     // "" when the file was skipped
  std::string target_path;  // "" when the file was skipped
  bool success = false;
  std::optional<std::string> error;
};
ojson to_json(const RenameResult& r);
ojson to_json(const std::vector<RenameResult>& rows);

// "512 B", "1.00 KB", "1.50 KB", ... "1024.00 TB" (1 KB = 1024 bytes, TB the last unit).
std::string exact_size(std::uint64_t size);

// The new base name (no extension) of one file: the template's pieces joined, empty pieces
// left out (separators stay), sanitised; the sanitised current stem when nothing is left.
// `facts` are the file's, read once (times, size, EXIF summary, place).
std::string render_file_name(const std::string& stem, const organize::FileFacts& facts, const RenameRule& rule,
                             std::uint32_t index, const std::filesystem::path& path);

// What tests put between the parts of the job.
struct RenameOptions {
  const geocode::GeocoderCell* geocoder = nullptr;  // the process-wide one when null
  // Called after a file's new path is chosen, just before the move.
  std::function<void(const std::filesystem::path& source, const std::filesystem::path& target)> before_move;
};

// The job: one row per path, in order. Errors: "创建目标目录失败: {}", "[CANCELLED] 用户已取消操作"
// (files renamed before stay renamed).
Result<std::vector<RenameResult>> batch_rename(const std::vector<std::string>& paths, const std::string& target_dir,
                                               const RenameRule& rule, const CancelToken& token,
                                               const RenameOptions& options = {});

}  // namespace orvanta::rename
