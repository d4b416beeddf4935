#pragma once
// Archiving by person: every photo of each group is copied into a folder named after the
// person inside the output folder. Sources are never changed and no copy ever replaces a file.
// Runs on one thread, one photo after another; reads no persons and takes no lock.
#include <string>
#include <vector>

#include "faces/cluster.h"
#include "tasks/batch_records.h"
#include "util/result.h"

namespace orvanta::faces {

struct ArchiveGroup {
  std::string name;
  std::vector<std::string> paths;
};

// One row per photo path, groups in order. Whole-call errors: "非法目录（必须是绝对路径）: {}",
// "创建目录失败: {}", "[CANCELLED] 用户已取消操作" (checked before every photo).
Result<BatchResult> archive_by_person(const std::string& output_dir, const std::vector<ArchiveGroup>& groups,
                                      const CancelCheck& cancelled);

}  // namespace orvanta::faces
