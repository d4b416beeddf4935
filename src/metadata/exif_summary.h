#pragma once
// The EXIF summary of an image file for the other tasks: position, camera and date taken.
#include <filesystem>
#include <optional>
#include <string>

#include "metadata/exif.h"

namespace orvanta::metadata {

struct ExifSummary {
  std::optional<double> gps_latitude;   // degrees, north positive
  std::optional<double> gps_longitude;  // degrees, east positive
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  // "YYYY-MM-DD HH:MM:SS" for a well-formed date, "unknown" for a blank one, else the field's
  // display text; DateTimeOriginal, or DateTime when that field is absent.
  std::optional<std::string> date_taken;
};

// Reads the file through a buffer (only a TIFF file is read whole). Errors: "打开文件失败: {}"
// (the system's text), "读取EXIF失败: {}" (the reader's text, "Unknown image format" for a
// container it does not know). Reentrant.
Result<ExifSummary> read_exif_summary(const std::filesystem::path& path);

// The summary of an already parsed block.
ExifSummary summarize(const ExifBlock& block);

}  // namespace orvanta::metadata
