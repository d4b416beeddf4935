#pragma once
// Removal of files the user picked after a scan, one at a time in list order, one result row
// per path: duplicates to the recycle bin or permanently, low-quality images to the recycle
// bin. A file is removed only while it is still the file the scan reported (same device,
// inode, size and modification time); a changed one keeps its place and gets a failure row.
// A file the recycle bin refuses is a failure row with the bin's text and stays where it is:
// nothing falls back to a permanent deletion. Each job runs on one blocking-pool thread.
#include <functional>
#include <string>
#include <vector>

#include "tasks/batch_records.h"
#include "tasks/cancel.h"
#include "util/result.h"

namespace orvanta::duplicates {

// Moves one file to the recycle bin; the real one is platform::move_to_trash.
using TrashFn = std::function<Status(const std::string& path)>;
const TrashFn& system_trash();

inline constexpr const char* kCleanEvent = "duplicate-clean-progress";

// Removes the duplicates (to the bin when `use_trash`, else for good); sends
// `duplicate-clean-progress` before each file and at 100 % after the last. Answers the rows or
// "[CANCELLED] 用户已取消操作" (what was removed stays removed).
Result<BatchResult> run_clean_duplicates(const CancelToken& token, const std::vector<std::string>& paths,
                                         bool use_trash, const TrashFn& trash = system_trash());

// The loop of the low-quality deletion, to the bin only, with its own texts, event and scan
// record (the cleanup module's job); no final event (its command sends it).
Result<BatchResult> run_low_quality_removal(const CancelToken& token, const std::vector<std::string>& paths,
                                            const char* event, const char* scan_record, const TrashFn& trash);

}  // namespace orvanta::duplicates
