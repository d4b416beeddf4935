#pragma once
// The low-quality image scan and deletion. The scan walks the given folders twice (to count the
// supported images, then to look at each) and reports images that are too small, look like
// screenshots (a phone or screen shape, a screenshot's file size, no camera in the EXIF data)
// or are blurred (sharpness below the threshold), sending each hit as an event the moment it
// is found; it only reads files. The deletion sends picked images to the recycle bin.
// Both jobs run on one blocking-pool thread, which sends every event; the scan measures its
// images on the data-parallel pool ahead of their turn.
#include <cstdint>
#include <string>
#include <vector>

#include "duplicates/removal.h"
#include "tasks/batch_records.h"
#include "tasks/cancel.h"
#include "util/json.h"
#include "util/result.h"

namespace orvanta::cleanup {

inline constexpr const char* kScanProgressEvent = "lowquality-scan-progress";
inline constexpr const char* kScanResultEvent = "lowquality-scan-result";
inline constexpr const char* kDeleteProgressEvent = "lowquality-delete-progress";
// The kind under which a scan remembers the hits it reported, for the deletion's check.
inline constexpr const char* kScanRecord = "cleanup";

struct LowQualityImage {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  double variance = 0.0;  // the sharpness of a "blur" hit, 0.0 otherwise
  std::string reason;     // "small", "screenshot" or "blur"
};
struct LowQualityScanResult {
  std::vector<LowQualityImage> images;
  std::uint64_t total_scanned = 0;
};
ojson to_json(const LowQualityImage& img);
ojson to_json(const LowQualityScanResult& r);

// Which tests run: each flag is set by its exact text in the list.
struct DetectTypes {
  bool blur = false;
  bool small = false;
  bool screenshot = false;
};
DetectTypes parse_detect_types(const std::vector<std::string>& types);
// The list as the log lines show it: ["blur", "small"].
std::string types_text(const std::vector<std::string>& types);

struct ScanSettings {
  std::vector<std::string> types;  // as received
  double variance_threshold = 0.0;
  std::uint32_t min_dimension = 0;
};
// A minimum dimension beyond 32 bits saturates (every image is then small).
std::uint32_t saturate_dimension(std::uint64_t value);

// True when a w x h image of `length` bytes has a screenshot's shape and file size.
bool screenshot_shape(std::uint32_t w, std::uint32_t h, std::uint64_t length);

// The scan job: the hits in the order found, or "[CANCELLED] 用户已取消操作".
Result<LowQualityScanResult> run_low_quality_scan(const CancelToken& token, const std::vector<std::string>& folders,
                                                  const ScanSettings& settings);

// The deletion job: every file to the recycle bin, a row each, or the cancel text.
Result<BatchResult> run_low_quality_delete(const CancelToken& token, const std::vector<std::string>& files,
                                           const duplicates::TrashFn& trash = duplicates::system_trash());

}  // namespace orvanta::cleanup
