#include "metadata/photo_ops.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "date_parse/date_parse.h"
#include "metadata/jpeg_segments.h"
#include "util/coordinates.h"
#include "util/fd.h"

namespace orvanta::metadata {
namespace {

// The whole file, read once; regular files only, so a FIFO or a device cannot hang the batch.
Result<std::string> read_whole(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path);
  if (!bytes.ok()) bytes.error = "读取文件失败: " + bytes.error;
  return bytes;
}

Status write_result(const std::filesystem::path& target, const Result<std::string>& bytes) {
  if (!bytes.ok()) return Status::failure(bytes.error);
  return atomic_create(target, *bytes.value);
}

std::string file_name(const std::filesystem::path& p) { return path_to_string(p.filename()); }

Result<std::string> failed(std::string text) { return Result<std::string>::failure(std::move(text)); }

}  // namespace

std::array<URational, 3> gps_rationals(double v) {
  const auto t = static_cast<std::uint64_t>(std::llround(v * 3600.0 * 10000.0));
  return {URational{static_cast<std::uint32_t>(t / 36'000'000), 1},
          URational{static_cast<std::uint32_t>((t % 36'000'000) / 600'000), 1},
          URational{static_cast<std::uint32_t>(t % 600'000), 10'000}};
}

std::optional<std::string> modified_time_text(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  struct tm local {};
  const time_t secs = st.st_mtim.tv_sec;
  if (::localtime_r(&secs, &local) == nullptr) return std::nullopt;
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &local) == 0) return std::nullopt;
  return std::string(buf);
}

Result<std::string> fix_date_taken_bytes(const std::filesystem::path& source, const std::string& date_source,
                                         const std::optional<std::string>& specified_time) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return failed(jpg.error);
  std::optional<std::string> date;
  if (date_source == "filename") {
    date = date_parse::parse_date_from_filename(file_name(source));
    if (!date) return failed("无法从文件名识别日期");
  } else if (date_source == "modified") {
    date = modified_time_text(source);
    if (!date) return failed("获取文件修改时间失败");
  } else if (date_source == "specified") {
    if (specified_time) date = date_parse::parse_exif_datetime_strict(*specified_time);
    if (!date) return failed("指定时间无效");
  } else {
    return failed("未知日期来源: " + date_source);
  }
  auto bytes = read_whole(source);
  if (!bytes.ok()) return failed(bytes.error);
  const std::string text = *date;
  return rewrite_exif_fields(*bytes.value, [&](std::vector<ExifField>& fields) {
    std::erase_if(fields, [](const ExifField& f) {
      return f.tag_group == TagGroup::Exif &&
             (f.tag_number == tag::DateTimeOriginal || f.tag_number == tag::DateTimeDigitized);
    });
    ExifField original;
    original.tag_number = tag::DateTimeOriginal;
    original.tag_group = TagGroup::Exif;
    original.value = AsciiValue{{text}};
    ExifField digitized = original;
    digitized.tag_number = tag::DateTimeDigitized;
    fields.push_back(std::move(original));
    fields.push_back(std::move(digitized));
  });
}

Status fix_date_taken(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::string& date_source, const std::optional<std::string>& specified_time) {
  return write_result(target, fix_date_taken_bytes(source, date_source, specified_time));
}

Result<std::string> write_gps_bytes(const std::filesystem::path& source, double latitude, double longitude) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return failed(jpg.error);
  if (Status in_range = check_coordinates(latitude, longitude); !in_range.ok()) return failed(in_range.error);
  auto bytes = read_whole(source);
  if (!bytes.ok()) return failed(bytes.error);
  return rewrite_exif_fields(*bytes.value, [&](std::vector<ExifField>& fields) {
    std::erase_if(fields, [](const ExifField& f) { return f.tag_group == TagGroup::Gps; });
    auto gps = [&](std::uint16_t number, ExifValue value) {
      ExifField f;
      f.tag_number = number;
      f.tag_group = TagGroup::Gps;
      f.value = std::move(value);
      fields.push_back(std::move(f));
    };
    auto r = [](double v) {
      const auto a = gps_rationals(std::fabs(v));
      return RationalValue{{a[0], a[1], a[2]}};
    };
    gps(tag::GPSVersionID, ByteValue{{2, 2, 0, 0}});
    gps(tag::GPSLatitudeRef, AsciiValue{{latitude < 0 ? "S" : "N"}});
    gps(tag::GPSLatitude, r(latitude));
    gps(tag::GPSLongitudeRef, AsciiValue{{longitude < 0 ? "W" : "E"}});
    gps(tag::GPSLongitude, r(longitude));
  });
}

Status write_gps(const std::filesystem::path& source, const std::filesystem::path& target, double latitude,
                 double longitude) {
  return write_result(target, write_gps_bytes(source, latitude, longitude));
}

Result<std::string> strip_exif_bytes(const std::filesystem::path& source, const StripOptions& options) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return failed(jpg.error);
  auto read = read_whole(source);
  if (!read.ok()) return failed(read.error);
  std::string bytes = std::move(*read.value);
  std::optional<ExifField> orientation;
  if (options.exif) {
    for (auto& f : read_exif_fields(bytes).fields) {
      if (f.tag_group == TagGroup::Tiff && f.tag_number == tag::Orientation) {
        orientation = std::move(f);
        break;
      }
    }
  }
  if (!is_jpeg(bytes)) return failed(kNotJpeg);
  auto first = filter_jpeg_segments(bytes, options);
  // The source is not needed any more: at most two buffers per file are alive at once.
  std::string().swap(bytes);
  if (!first.ok()) return failed(first.error);
  if (options.exif && orientation) {
    return rewrite_exif_fields(*first.value, [&](std::vector<ExifField>& fields) { fields = {*orientation}; });
  }
  if (!options.exif && (options.gps || options.camera)) {
    return rewrite_exif_fields(*first.value, [&](std::vector<ExifField>& fields) {
      std::erase_if(fields, [&](const ExifField& f) {
        if (options.gps && f.tag_group == TagGroup::Gps) return true;
        return options.camera && f.tag_group == TagGroup::Tiff &&
               (f.tag_number == tag::Make || f.tag_number == tag::Model);
      });
    });
  }
  return first;
}

Status strip_exif(const std::filesystem::path& source, const std::filesystem::path& target,
                  const StripOptions& options) {
  return write_result(target, strip_exif_bytes(source, options));
}

}  // namespace orvanta::metadata
