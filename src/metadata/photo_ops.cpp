/*
 * Turns one source JPEG into new bytes with a changed date, changed GPS position or less metadata,
 * and hands them to a caller or to a new target file. The buffer-taking versions do the work: they
 * check the arguments, read the file into `source`, then leave the result as `head` plus a `tail`
 * that views `source`. The other versions wrap these with buffers of their own, join the two parts
 * and, where a target is given, write it last. The caller's PhotoBuffers are the only state
 * carried between steps, so `source` must stay unchanged for as long as `tail` is in use.
 */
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

// The whole file, read once into the source buffer; regular files only, so a FIFO or a device
// cannot hang the batch.
Status read_whole(const std::filesystem::path& path, PhotoBuffers& buffers) {
  Status s = read_regular_file(path, buffers.source);
  if (!s.ok()) s.error = "读取文件失败: " + s.error;
  return s;
}

// A rewrite into fresh buffers, its target bytes joined into a value of their own.
Result<std::string> taken(Status s, PhotoBuffers& buffers) {
  // On failure head and tail hold nothing of use, so only the error text is passed on.
  if (!s.ok()) return Result<std::string>::failure(std::move(s.error));
  // The tail still views the source buffer, so this append has to happen while `buffers` is alive;
  // the joined string then owns all its bytes.
  buffers.head.append(buffers.tail);
  return Result<std::string>::success(std::move(buffers.head));
}

// The rewrite of `jpeg` (a view into buffers.source) into the buffers' head and tail.
Status rewrite_into(std::string_view jpeg, const FieldEdit& edit, PhotoBuffers& buffers) {
  std::size_t tail_from = 0;
  Status s = rewrite_exif_fields(jpeg, edit, buffers.head, tail_from);
  // The offset counts from the start of `jpeg`, which in a second strip pass may begin in the
  // middle of the source buffer. Cutting `jpeg` itself keeps the tail right in both cases.
  if (s.ok()) buffers.tail = jpeg.substr(tail_from);
  return s;
}

// A failed rewrite returns before the target is touched, so no empty or partial file appears under
// that name.
Status write_result(const std::filesystem::path& target, const Result<std::string>& bytes) {
  if (!bytes.ok()) return Status::failure(bytes.error);
  return atomic_create(target, *bytes.value);
}

std::string file_name(const std::filesystem::path& p) { return path_to_string(p.filename()); }

}  // namespace

// Rounds once, on the total in ten-thousandths of a second, and only then splits, so a carry
// reaches minutes and degrees and the seconds never come out as 60. For 39.9042, t is 1436551200,
// giving 39/1, 54/1 and 151200/10000 (15.12 seconds); 9.99999999 rounds up to exactly 10/1, 0/1,
// 0/10000. The value must not be negative, since t is unsigned.
std::array<URational, 3> gps_rationals(double v) {
  const auto t = static_cast<std::uint64_t>(std::llround(v * 3600.0 * 10000.0));
  return {URational{static_cast<std::uint32_t>(t / 36'000'000), 1},
          URational{static_cast<std::uint32_t>((t % 36'000'000) / 600'000), 1},
          URational{static_cast<std::uint32_t>(t % 600'000), 10'000}};
}

// The colons in the date part are the EXIF form, unlike the dashed text used for display
// elsewhere. Gives nothing when the file cannot be examined or the time cannot be converted.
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

// Settles the date before reading the file, so an unusable date source fails without loading the
// image.
Status fix_date_taken_bytes(const std::filesystem::path& source, const std::string& date_source,
                            const std::optional<std::string>& specified_time, PhotoBuffers& buffers) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return jpg;
  std::optional<std::string> date;
  if (date_source == "filename") {
    // Only the last path component is parsed; digits in folder names have no influence.
    date = date_parse::parse_date_from_filename(file_name(source));
    if (!date) return Status::failure("无法从文件名识别日期");
  } else if (date_source == "modified") {
    date = modified_time_text(source);
    if (!date) return Status::failure("获取文件修改时间失败");
  } else if (date_source == "specified") {
    // A missing time and one the strict parser rejects both leave `date` empty and end in the same
    // error.
    if (specified_time) date = date_parse::parse_exif_datetime_strict(*specified_time);
    if (!date) return Status::failure("指定时间无效");
  } else {
    return Status::failure("未知日期来源: " + date_source);
  }
  if (Status read = read_whole(source, buffers); !read.ok()) return read;
  const std::string text = *date;
  return rewrite_into(
      buffers.source.view(),
      [&](std::vector<ExifField>& fields) {
        // Old values go first, otherwise the list would hold two entries for the same tag. The
        // group is compared along with the number, because a tag number has its meaning only
        // within its group.
        std::erase_if(fields, [](const ExifField& f) {
          return f.tag_group == TagGroup::Exif &&
                 (f.tag_number == tag::DateTimeOriginal || f.tag_number == tag::DateTimeDigitized);
        });
        ExifField original;
        original.tag_number = tag::DateTimeOriginal;
        original.tag_group = TagGroup::Exif;
        original.value = AsciiValue{{text}};
        // Copied before `original` is moved into the list below; afterwards its value would be
        // gone.
        ExifField digitized = original;
        digitized.tag_number = tag::DateTimeDigitized;
        fields.push_back(std::move(original));
        fields.push_back(std::move(digitized));
      },
      buffers);
}

Result<std::string> fix_date_taken_bytes(const std::filesystem::path& source, const std::string& date_source,
                                         const std::optional<std::string>& specified_time) {
  PhotoBuffers buffers;
  return taken(fix_date_taken_bytes(source, date_source, specified_time, buffers), buffers);
}

Status fix_date_taken(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::string& date_source, const std::optional<std::string>& specified_time) {
  return write_result(target, fix_date_taken_bytes(source, date_source, specified_time));
}

Status write_gps_bytes(const std::filesystem::path& source, double latitude, double longitude, PhotoBuffers& buffers) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return jpg;
  // Checked before the file is read, so a refused pair costs no reading.
  if (Status in_range = check_coordinates(latitude, longitude); !in_range.ok()) return in_range;
  if (Status read = read_whole(source, buffers); !read.ok()) return read;
  return rewrite_into(
      buffers.source.view(),
      [&](std::vector<ExifField>& fields) {
        // Removes the whole GPS group, not just the five tags written below: an old altitude or
        // GPS time would otherwise stay beside a position it does not belong to.
        std::erase_if(fields, [](const ExifField& f) { return f.tag_group == TagGroup::Gps; });
        auto gps = [&](std::uint16_t number, ExifValue value) {
          ExifField f;
          f.tag_number = number;
          f.tag_group = TagGroup::Gps;
          f.value = std::move(value);
          fields.push_back(std::move(f));
        };
        // The rationals are unsigned, so the sign lives only in the reference tags. Latitude
        // -33.865 becomes "S" with 33/1, 51/1, 540000/10000; zero counts as "N" or "E".
        auto r = [](double v) {
          const auto a = gps_rationals(std::fabs(v));
          return RationalValue{{a[0], a[1], a[2]}};
        };
        gps(tag::GPSVersionID, ByteValue{{2, 2, 0, 0}});
        gps(tag::GPSLatitudeRef, AsciiValue{{latitude < 0 ? "S" : "N"}});
        gps(tag::GPSLatitude, r(latitude));
        gps(tag::GPSLongitudeRef, AsciiValue{{longitude < 0 ? "W" : "E"}});
        gps(tag::GPSLongitude, r(longitude));
      },
      buffers);
}

Result<std::string> write_gps_bytes(const std::filesystem::path& source, double latitude, double longitude) {
  PhotoBuffers buffers;
  return taken(write_gps_bytes(source, latitude, longitude, buffers), buffers);
}

Status write_gps(const std::filesystem::path& source, const std::filesystem::path& target, double latitude,
                 double longitude) {
  return write_result(target, write_gps_bytes(source, latitude, longitude));
}

// Works in up to two passes: the first drops whole segments, the second edits single fields inside
// the EXIF block. Dropping EXIF takes precedence over `gps` and `camera`, whose fields vanish with
// the block anyway.
Status strip_exif_bytes(const std::filesystem::path& source, const StripOptions& options, PhotoBuffers& buffers) {
  if (Status jpg = ensure_jpg(path_to_string(source)); !jpg.ok()) return jpg;
  if (Status read = read_whole(source, buffers); !read.ok()) return read;
  // Fetched before the first pass, which drops the EXIF segments holding it. Without this tag
  // viewers would show a rotated photo the wrong way round.
  std::optional<ExifField> orientation;
  if (options.exif) {
    for (auto& f : read_exif_fields(buffers.source.view()).fields) {
      if (f.tag_group == TagGroup::Tiff && f.tag_number == tag::Orientation) {
        orientation = std::move(f);
        break;
      }
    }
  }
  // The earlier check saw only the file name; this one looks at the leading bytes.
  if (!is_jpeg(buffers.source.view())) return Status::failure(kNotJpeg);
  std::size_t tail_from = 0;
  if (Status first = filter_jpeg_segments(buffers.source.view(), options, buffers.head, tail_from); !first.ok()) {
    return first;
  }
  buffers.tail = buffers.source.view().substr(tail_from);
  // With only `xmp` or `photoshop` set, or with `exif` set and no orientation found, the first
  // pass already holds the answer.
  const bool second_pass = (options.exif && orientation) || (!options.exif && (options.gps || options.camera));
  if (!second_pass) return Status::success();
  // The second pass reads the first one's bytes whole: its head moved into the source buffer
  // right before the tail (a dropping pass makes no head longer than what it replaces).
  std::string_view first;
  if (buffers.head.size() <= tail_from) {
    // Head and tail become one contiguous view without moving the image data. With tail_from 5000
    // and a head of 1200 bytes, the head lands at 3800 and overwrites only bytes it replaces. It
    // has to leave `buffers.head` because the second pass empties that string and its input must
    // not overlap it.
    const std::size_t at = tail_from - buffers.head.size();
    std::copy(buffers.head.begin(), buffers.head.end(), buffers.source.data() + at);
    first = buffers.source.view().substr(at);
  } else {
    // Joined in separate memory first, since the tail views the very buffer that is resized and
    // overwritten next.
    const std::string joined = buffers.head + std::string(buffers.tail);
    if (!buffers.source.resize(joined.size())) return Status::failure("处理异常: out of memory");
    std::copy(joined.begin(), joined.end(), buffers.source.data());
    first = buffers.source.view();
  }
  if (options.exif) {
    // The first pass left no EXIF, so the new block holds the orientation and nothing else.
    return rewrite_into(
        first, [&](std::vector<ExifField>& fields) { fields = {*orientation}; }, buffers);
  }
  return rewrite_into(
      first,
      [&](std::vector<ExifField>& fields) {
        // Make and Model are matched in the Tiff group only; fields outside the chosen options
        // stay in the list and are written back.
        std::erase_if(fields, [&](const ExifField& f) {
          if (options.gps && f.tag_group == TagGroup::Gps) return true;
          return options.camera && f.tag_group == TagGroup::Tiff &&
                 (f.tag_number == tag::Make || f.tag_number == tag::Model);
        });
      },
      buffers);
}

Result<std::string> strip_exif_bytes(const std::filesystem::path& source, const StripOptions& options) {
  PhotoBuffers buffers;
  return taken(strip_exif_bytes(source, options, buffers), buffers);
}

Status strip_exif(const std::filesystem::path& source, const std::filesystem::path& target,
                  const StripOptions& options) {
  return write_result(target, strip_exif_bytes(source, options));
}

}  // namespace orvanta::metadata
