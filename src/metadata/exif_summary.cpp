/*
 * Extracts position, camera and date from an image's EXIF data. read_exif_summary opens the file
 * and wraps it in a FileSource, from which parse_exif pulls the bytes it asks for; the parsed
 * block then goes to summarize. A failed open or parse returns early with an error text and no
 * summary.
 */
#include "metadata/exif_summary.h"

#include <algorithm>

#include "util/fd.h"
#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::metadata {
namespace {

constexpr const char* kTarget = "orvanta::metadata";

// A file read through a window buffer, so that walking small headers costs few system calls.
class FileSource : public ByteSource {
 public:
  explicit FileSource(RegularFile file) : fd_(std::move(file.fd)), size_(file.size) {}

  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t n, std::string& out) const override {
    // Testing offset first keeps size_ - offset from wrapping below zero.
    if (offset > size_ || n > size_ - offset) return false;
    if (offset >= window_start_ && offset - window_start_ + n <= window_.size()) {
      out.assign(window_.data() + (offset - window_start_), n);
      return true;
    }
    // Fetches at least kWindow bytes but stops at the end of the file: with size_ 20000, offset
    // 10000 and n 12, len is 10000, not 16384.
    const std::size_t want = std::max<std::size_t>(n, kWindow);
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - offset));
    std::string buf(len, '\0');
    // Reading into a separate buffer leaves the old window valid on failure. A file that shrank
    // since opening gives a short count and fails here.
    if (pread_all(fd_.get(), buf.data(), len, offset) != static_cast<ssize_t>(len)) return false;
    out.assign(buf.data(), n);
    window_ = std::move(buf);
    window_start_ = offset;
    return true;
  }

 private:
  static constexpr std::size_t kWindow = std::size_t{16} * 1024;
  unique_fd fd_;
  std::uint64_t size_;
  // Changed by the const read(), so threads sharing one FileSource would need a lock.
  mutable std::string window_;
  mutable std::uint64_t window_start_ = 0;
};

}  // namespace

ExifSummary summarize(const ExifBlock& block) {
  ExifSummary s;
  s.gps_latitude = read_gps_coordinate(block, tag::GPSLatitude, tag::GPSLatitudeRef);
  s.gps_longitude = read_gps_coordinate(block, tag::GPSLongitude, tag::GPSLongitudeRef);
  s.camera_make = read_tag_text(block, tag::Make, TagGroup::Tiff);
  s.camera_model = read_tag_text(block, tag::Model, TagGroup::Tiff);
  s.date_taken = read_tag_text(block, tag::DateTimeOriginal, TagGroup::Exif);
  if (!block.find(0, TagGroup::Exif, tag::DateTimeOriginal)) {
    s.date_taken = read_tag_text(block, tag::DateTime, TagGroup::Tiff);
  }
  return s;
}

Result<ExifSummary> read_exif_summary(const std::filesystem::path& path) {
  log::trace(kTarget, "读取EXIF: {}", path_to_string(path));
  // Only regular files, opened without blocking: a FIFO under an image name cannot hang the caller.
  auto file = open_regular_file(path);
  if (!file.ok()) return {std::nullopt, fmt::format("打开文件失败: {}", file.error)};
  FileSource src(std::move(*file.value));
  auto block = parse_exif(src);
  if (!block.ok()) return {std::nullopt, fmt::format("读取EXIF失败: {}", block.error)};
  return {summarize(*block.value), {}};
}

}  // namespace orvanta::metadata
