#pragma once
// The facts about one file that organising and renaming sort by, and the labels cut from them
// (time text, year, month, day, size bucket, kind). Nothing is cached: every call reads afresh.
// Safe on any thread.
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "geocode/geocode.h"
#include "metadata/exif_summary.h"
#include "util/json.h"
#include "util/result.h"

namespace orvanta::organize {

// The record each organise result carries; keys in this order, every one nullable.
struct FileMetadata {
  std::optional<std::string> modified;  // format_file_time (UTC) of the last write
  std::optional<std::string> created;   // format_file_time (UTC) of the creation ("unknown" if none)
  std::optional<std::string> taken;     // the EXIF date as read, media files only, no fallback
  std::optional<double> gps_latitude;   // the queried position, only when the place lookup succeeded
  std::optional<double> gps_longitude;
  std::optional<std::string> gps_province;
  std::optional<std::string> gps_city;
  std::optional<std::string> gps_district;
  std::optional<std::string> gps_place;
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::uint64_t> size;
  std::optional<std::string> format;  // lower-case extension; none without one, "" after a final dot
};
ojson to_json(const FileMetadata& m);

// The file system's view of a file (links followed).
struct FileStat {
  struct timespec modified {};
  struct timespec created {};
  bool has_created = false;  // false where the file system keeps no creation time
  std::uint64_t size = 0;
};

struct FileFacts {
  FileStat stat;
  std::optional<metadata::ExifSummary> exif;  // none: not media, or the read failed
  std::optional<geocode::GeoLocation> place;  // none: no position, or the lookup failed
  FileMetadata metadata;
};

// Reads the metadata (following links; "获取文件元数据失败" when it cannot be read); for image and video files also the
// EXIF summary and, with both coordinates, the place through the given geocoder (the process-wide one by default).
Result<FileFacts> collect_file_metadata(const std::filesystem::path& path);
Result<FileFacts> collect_file_metadata(const std::filesystem::path& path, const geocode::GeocoderCell& geocoder);

// "%Y-%m-%d %H:%M:%S" in the machine's local time, or "unknown" before 1970.
std::string local_time_text(const struct timespec& t);

// time_source (exact): "modified", "created" (local time of the machine), or "taken" (the EXIF
// date of an image or video file, else the "modified" text); any other: "未知时间来源".
Result<std::string> file_time_string(const FileStat& stat, const std::string& time_source,
                                     const std::filesystem::path& path);

// Characters 1-4 / 6-7 / 9-10 of the time text; "未知年份" / "未知月份" / "未知日期" when the text
// is too short (or "unknown" for year and month).
Result<std::string> year_label(const FileStat& stat, const std::string& time_source, const std::filesystem::path& path);
Result<std::string> month_label(const FileStat& stat, const std::string& time_source,
                                const std::filesystem::path& path);
Result<std::string> day_label(const FileStat& stat, const std::string& time_source, const std::filesystem::path& path);

// The same from facts collected already: with "taken" the EXIF summary read with them is used
// (none read: the "modified" text), so a job reads each file's EXIF block once.
Result<std::string> file_time_string(const FileFacts& facts, const std::string& time_source,
                                     const std::filesystem::path& path);
// The labels cut from a time text, as year_label, month_label and day_label cut them.
std::string year_of(const std::string& time_text);
std::string month_of(const std::string& time_text);
std::string day_of(const std::string& time_text);

// "小于1KB", "1KB-10KB", ... "大于1GB" (1 KB = 1024 bytes, upper bounds inclusive).
std::string size_bucket_label(std::uint64_t size);

// "图片", "视频", "音频", "文档", "压缩包" or "其他" by the lower-case extension.
std::string file_category(const std::filesystem::path& path);

// The extension by the shared rule: none for a name without a dot or with only a leading
// one, "" after a final dot, else lower-cased (full Unicode; invalid bytes replaced).
std::optional<std::string> lower_extension(const std::filesystem::path& path);

}  // namespace orvanta::organize
