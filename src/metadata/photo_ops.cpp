#include "metadata/photo_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "date_parse/date_parse.h"
#include "metadata/jpeg_segments.h"

namespace orvanta::metadata {
namespace {

// The whole file, or the system's error text.
Result<std::string> read_whole(const std::filesystem::path& path) {
  auto failed = [](int e) { return Result<std::string>{std::nullopt, "读取文件失败: " + std::system_category().message(e)}; };
  // Non-blocking open and regular files only: a FIFO or a device must not hang the batch.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return failed(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  // Straight into the buffer; a file that grows while being read is read to its end.
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + (1 << 16));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return failed(e);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return {std::move(out), {}};
}

Status write_result(const std::filesystem::path& target, const Result<std::string>& bytes) {
  if (!bytes.ok()) return Status::failure(bytes.error);
  return atomic_create(target, *bytes.value);
}

std::string file_name(const std::filesystem::path& p) { return path_to_string(p.filename()); }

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

Status fix_date_taken(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::string& date_source, const std::optional<std::string>& specified_time) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return jpg;
  std::optional<std::string> date;
  if (date_source == "filename") {
    date = date_parse::parse_date_from_filename(file_name(source));
    if (!date) return Status::failure("无法从文件名识别日期");
  } else if (date_source == "modified") {
    date = modified_time_text(source);
    if (!date) return Status::failure("获取文件修改时间失败");
  } else if (date_source == "specified") {
    if (specified_time) date = date_parse::parse_exif_datetime_strict(*specified_time);
    if (!date) return Status::failure("指定时间无效");
  } else {
    return Status::failure("未知日期来源: " + date_source);
  }
  auto bytes = read_whole(source);
  if (!bytes.ok()) return Status::failure(bytes.error);
  const std::string text = *date;
  return write_result(target, rewrite_exif_fields(*bytes.value, [&](std::vector<ExifField>& fields) {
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
                      }));
}

Status write_gps(const std::filesystem::path& source, const std::filesystem::path& target, double latitude,
                 double longitude) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return jpg;
  // Written so that NaN fails too.
  if (!(std::fabs(latitude) <= 90.0)) return Status::failure("纬度超出范围（-90 到 90）");
  if (!(std::fabs(longitude) <= 180.0)) return Status::failure("经度超出范围（-180 到 180）");
  auto bytes = read_whole(source);
  if (!bytes.ok()) return Status::failure(bytes.error);
  return write_result(target, rewrite_exif_fields(*bytes.value, [&](std::vector<ExifField>& fields) {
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
                      }));
}

Status strip_exif(const std::filesystem::path& source, const std::filesystem::path& target,
                  const StripOptions& options) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return jpg;
  auto read = read_whole(source);
  if (!read.ok()) return Status::failure(read.error);
  const std::string& bytes = *read.value;
  std::optional<ExifField> orientation;
  if (options.exif) {
    for (auto& f : read_exif_fields(bytes).fields) {
      if (f.tag_group == TagGroup::Tiff && f.tag_number == tag::Orientation) {
        orientation = std::move(f);
        break;
      }
    }
  }
  if (!is_jpeg(bytes)) return Status::failure(kNotJpeg);
  auto first = filter_jpeg_segments(bytes, options);
  if (!first.ok()) return Status::failure(first.error);
  if (options.exif && orientation) {
    return write_result(target, rewrite_exif_fields(*first.value, [&](std::vector<ExifField>& fields) {
                          fields = {*orientation};
                        }));
  }
  if (!options.exif && (options.gps || options.camera)) {
    return write_result(target, rewrite_exif_fields(*first.value, [&](std::vector<ExifField>& fields) {
                          std::erase_if(fields, [&](const ExifField& f) {
                            if (options.gps && f.tag_group == TagGroup::Gps) return true;
                            return options.camera && f.tag_group == TagGroup::Tiff &&
                                   (f.tag_number == tag::Make || f.tag_number == tag::Model);
                          });
                        }));
  }
  return atomic_create(target, *first.value);
}

}  // namespace orvanta::metadata
