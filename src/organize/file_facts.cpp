/*
 * Gathers what is known about a file (times, size, extension, EXIF and the place of its GPS
 * position) and turns it into texts that can sort files by year, month, day, size or kind.
 * Collection starts with one stat call, then asks the EXIF reader for media files and the geocoder
 * when both coordinates exist. The time helpers choose a time by source name, and the date labels
 * cut fixed character positions out of the resulting text. Callers that already hold collected
 * facts can pass them in to avoid a second EXIF read.
 */
#include "organize/file_facts.h"

#include <fcntl.h>

#include <array>
#include <string_view>

#include "platform/text_case.h"
#include "util/file_helpers.h"

namespace orvanta::organize {
namespace {

constexpr const char* kUnknownSource = "未知时间来源";

// Uses statx because plain stat has no creation time. Symbolic links are followed, so the facts
// describe the file a link points to.
std::optional<FileStat> stat_of(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    return std::nullopt;
  }
  FileStat s;
  s.size = sx.stx_size;
  s.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  // Not every filesystem records a birth time; the returned mask tells whether the field was
  // filled, and without that bit its value must not be used.
  if (sx.stx_mask & STATX_BTIME) {
    s.created = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    s.has_created = true;
  }
  return s;
}

// Gate in front of the EXIF reader: collection and the "taken" time source go through it, so other
// files are not opened for metadata.
bool is_media(const std::filesystem::path& path) {
  const std::filesystem::path text(path_to_string(path));
  return is_image_file(text) || is_video_file(text);
}

// The first `n` characters (code points) of a UTF-8 text, or none when it has fewer.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; skipping them counts one per character.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
std::string chars(std::string_view s, std::size_t from, std::size_t count) {  // 0-based code points
  // `ch` counts characters and `i` bytes, so a cut never splits a multi-byte character. For
  // "2024-05-17" with from 5 and count 2, start becomes 5, the loop stops at byte 7 and "05" is
  // returned. A text that ends early gives what there is, or an empty string when `from` lies past
  // its end.
  std::size_t i = 0, ch = 0, start = std::string_view::npos;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (ch == from) start = i;
    if (ch == from + count) break;
    ++ch;
  }
  if (start == std::string_view::npos) return {};
  return std::string(s.substr(start, i - start));
}

// `need` is both the least length accepted and the end of the cut. The word "unknown" has 7
// characters, enough for a year or month cut, which would yield "unkn" or "wn"; `refuse_unknown`
// sends it to the fallback instead.
std::string cut(const std::string& s, std::size_t from, std::size_t need, bool refuse_unknown, const char* otherwise) {
  if (char_count(s) >= need && !(refuse_unknown && s == "unknown")) return chars(s, from, need - from);
  return otherwise;
}

// An unknown time source stays an error; only a text that is too short or unknown becomes the
// fallback label.
Result<std::string> label(const FileStat& stat, const std::string& source, const std::filesystem::path& path,
                          std::size_t from, std::size_t need, bool refuse_unknown, const char* otherwise) {
  auto t = file_time_string(stat, source, path);
  if (!t.ok()) return t;
  return Result<std::string>::success(cut(*t.value, from, need, refuse_unknown, otherwise));
}

}  // namespace

// Absent values are written as null rather than left out, so a reader finds the same keys for each
// file.
ojson to_json(const FileMetadata& m) {
  auto opt = [](const auto& v) -> ojson { return v ? ojson(*v) : ojson(nullptr); };
  ojson o = ojson::object();
  o["modified"] = opt(m.modified);
  o["created"] = opt(m.created);
  o["taken"] = opt(m.taken);
  o["gps_latitude"] = opt(m.gps_latitude);
  o["gps_longitude"] = opt(m.gps_longitude);
  o["gps_province"] = opt(m.gps_province);
  o["gps_city"] = opt(m.gps_city);
  o["gps_district"] = opt(m.gps_district);
  o["gps_place"] = opt(m.gps_place);
  o["camera_make"] = opt(m.camera_make);
  o["camera_model"] = opt(m.camera_model);
  o["size"] = opt(m.size);
  o["format"] = opt(m.format);
  return o;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  // A path ending in a slash has an empty filename, and the dot entries are directories, so none
  // of them has an extension.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto ext = file_extension(name);
  if (!ext) return std::nullopt;
  // File names on Linux are arbitrary bytes; they are made valid UTF-8 before case conversion and
  // before the text can reach JSON.
  return platform::to_lower_full(to_valid_utf8(*ext));
}

Result<FileFacts> collect_file_metadata(const std::filesystem::path& path) {
  return collect_file_metadata(path, geocode::geocoder_cell());
}

// Only a failed stat fails the call. Unreadable EXIF or a failed place lookup leaves the matching
// fields empty and still returns the rest.
Result<FileFacts> collect_file_metadata(const std::filesystem::path& path, const geocode::GeocoderCell& geocoder) {
  auto st = stat_of(path);
  if (!st) return Result<FileFacts>::failure("获取文件元数据失败");
  FileFacts f;
  f.stat = *st;
  FileMetadata& m = f.metadata;
  m.modified = format_file_time(st->modified);
  m.created = st->has_created ? format_file_time(st->created) : std::string("unknown");
  m.size = st->size;
  m.format = lower_extension(path);
  if (is_media(path)) {
    auto exif = metadata::read_exif_summary(path);
    if (exif.ok()) {
      f.exif = *exif.value;
      m.taken = exif.value->date_taken;
      m.camera_make = exif.value->camera_make;
      m.camera_model = exif.value->camera_model;
      // A single coordinate is no position, so both must be present before the geocoder is asked.
      if (exif.value->gps_latitude && exif.value->gps_longitude) {
        auto answer = geocode::reverse_geocode(geocoder, *exif.value->gps_latitude, *exif.value->gps_longitude);
        if (answer.ok()) {
          const geocode::GeoLocation* loc = &*answer.value;
          f.place = *loc;
          // The position fields are filled from the geocoder's answer. When the lookup fails they
          // stay empty, while the raw coordinates remain available in `f.exif`.
          m.gps_latitude = loc->latitude;
          m.gps_longitude = loc->longitude;
          m.gps_province = loc->province;
          m.gps_city = loc->city;
          m.gps_district = loc->district;
          m.gps_place = loc->place;
        }
      }
    }
  }
  return Result<FileFacts>::success(std::move(f));
}

// The fixed layout matters: the year, month and day cuts rely on characters 0-3, 5-6 and 8-9.
// Times before 1970 are negative and give "unknown", as do failed conversions.
std::string local_time_text(const struct timespec& t) {
  if (t.tv_sec < 0) return "unknown";
  std::time_t secs = t.tv_sec;
  std::tm tm{};
  if (!::localtime_r(&secs, &tm)) return "unknown";
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return "unknown";
  return buf;
}

// Reads the file's EXIF anew for "taken" on media files; the overload taking FileFacts avoids
// that.
Result<std::string> file_time_string(const FileStat& stat, const std::string& source,
                                     const std::filesystem::path& path) {
  using R = Result<std::string>;
  if (source == "modified") return R::success(local_time_text(stat.modified));
  if (source == "created") return R::success(stat.has_created ? local_time_text(stat.created) : "unknown");
  if (source == "taken") {
    if (is_media(path)) {
      auto exif = metadata::read_exif_summary(path);
      if (exif.ok() && exif.value->date_taken) return R::success(*exif.value->date_taken);
    }
    // No capture date, or not a media file: the modification time stands in, so "taken" still
    // gives a time for such files.
    return R::success(local_time_text(stat.modified));
  }
  return R::failure(kUnknownSource);
}

// Follows the same rules as the overload above but takes the capture date from the facts. Other
// sources, and "taken" for files that are not media, are passed on to it, where no EXIF is read in
// these cases.
Result<std::string> file_time_string(const FileFacts& facts, const std::string& source,
                                     const std::filesystem::path& path) {
  if (source == "taken" && is_media(path)) {
    if (facts.exif && facts.exif->date_taken) return Result<std::string>::success(*facts.exif->date_taken);
    return Result<std::string>::success(local_time_text(facts.stat.modified));
  }
  return file_time_string(facts.stat, source, path);
}

std::string year_of(const std::string& time_text) { return cut(time_text, 0, 4, true, "未知年份"); }
std::string month_of(const std::string& time_text) { return cut(time_text, 5, 7, true, "未知月份"); }
// Needs no check for "unknown": its 7 characters fall short of the required 10, so the fallback
// applies anyway.
std::string day_of(const std::string& time_text) { return cut(time_text, 8, 10, false, "未知日期"); }

// Unlike year_of, the label functions pick the time themselves from the source name and can
// therefore fail.
Result<std::string> year_label(const FileStat& stat, const std::string& source, const std::filesystem::path& path) {
  return label(stat, source, path, 0, 4, true, "未知年份");
}
Result<std::string> month_label(const FileStat& stat, const std::string& source, const std::filesystem::path& path) {
  return label(stat, source, path, 5, 7, true, "未知月份");
}
Result<std::string> day_label(const FileStat& stat, const std::string& source, const std::filesystem::path& path) {
  return label(stat, source, path, 8, 10, false, "未知日期");
}

// Upper bounds are inclusive and tested in ascending order, so the first match is the tightest. 0
// and 1024 bytes both give "小于1KB", 1025 gives "1KB-10KB", and exactly 1 GB still falls in
// "100MB-1GB".
std::string size_bucket_label(std::uint64_t size) {
  constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  if (size <= KB) return "小于1KB";
  if (size <= 10 * KB) return "1KB-10KB";
  if (size <= 100 * KB) return "10KB-100KB";
  if (size <= MB) return "100KB-1MB";
  if (size <= 10 * MB) return "1MB-10MB";
  if (size <= 100 * MB) return "10MB-100MB";
  if (size <= GB) return "100MB-1GB";
  return "大于1GB";
}

std::string file_category(const std::filesystem::path& path) {
  struct Kind {
    const char* name;
    // Sized for the longest row, the images with 11 entries. Shorter rows are filled up with empty
    // views, which the lookup skips; a longer row needs a larger size here.
    std::array<std::string_view, 11> exts;
  };
  static const Kind kinds[] = {
      {"图片", {"jpg", "jpeg", "png", "gif", "bmp", "tif", "tiff", "svg", "webp", "heic", "heif"}},
      {"视频", {"mp4", "avi", "mov", "mkv", "wmv", "flv", "mts", "webm", "m2ts"}},
      {"音频", {"mp3", "wav", "aac", "ogg", "wma", "m4a", "flac"}},
      {"文档", {"doc", "docx", "xls", "xlsx", "ppt", "pptx", "pdf", "txt", "md"}},
      {"压缩包", {"zip", "rar", "tar", "bz2", "7z", "gz", "xz"}},
  };
  // Already lower-cased, so the table entries must be lower case too or they would never match.
  const auto ext = lower_extension(path);
  if (!ext || ext->empty()) return "其他";
  for (const auto& k : kinds) {
    for (auto e : k.exts) {
      if (!e.empty() && e == *ext) return k.name;
    }
  }
  return "其他";
}

}  // namespace orvanta::organize
