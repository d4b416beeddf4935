#pragma once
// The duplicate scan: two walks over the given folders (one to count, one to collect), then
// groups of equal size, of equal content (size, partial and full fingerprint) or of photos
// that look alike (difference hash), with one original marked in each group. A file reached
// by a second path (the same folder given twice, a folder and its subfolder, a hard link) is
// the same file: it is collected once and never reported as its own duplicate.
// The job runs on one blocking-pool thread, which sends every progress event; the hashing and
// the image decoding fan out to the data-parallel pool. It only reads files.
#include <string>
#include <string_view>
#include <vector>

#include "duplicates/fingerprint.h"
#include "duplicates/records.h"
#include "tasks/cancel.h"
#include "util/result.h"

namespace orvanta::duplicates {

inline constexpr const char* kProgressEvent = "duplicate-progress";
// The kind under which a scan remembers what it reported, for the removal's check.
inline constexpr const char* kScanRecord = "duplicate";

enum class Mode { Exact, Size, Similar };
// "similar" and "size" exactly; anything else is the exact-content mode.
Mode detect_mode(std::string_view text);
const char* mode_kind(Mode mode);

// Images within this many differing hash bits are alike.
inline constexpr int kSimilarDistance = 8;

// The scan job. Answers the result or "[CANCELLED] 用户已取消操作".
Result<DuplicateScanResult> find_duplicates(const CancelToken& token, const std::vector<std::string>& folders,
                                            const std::string& mode_text,
                                            const FingerprintReader& reader = file_reader());

}  // namespace orvanta::duplicates
