#include "metadata/exif_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::metadata {
namespace {

constexpr const char* kTarget = "orvanta::metadata";

// A file read through a window buffer, so that walking small headers costs few system calls.
class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::size_t n, std::string& out) const override {
    if (offset > size_ || n > size_ - offset) return false;
    if (offset >= window_start_ && offset - window_start_ + n <= window_.size()) {
      out.assign(window_.data() + (offset - window_start_), n);
      return true;
    }
    const std::size_t want = std::max<std::size_t>(n, kWindow);
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - offset));
    std::string buf(len, '\0');
    std::size_t got = 0;
    while (got < len) {
      ssize_t r = ::pread(fd_, buf.data() + got, len - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    out.assign(buf.data(), n);
    window_ = std::move(buf);
    window_start_ = offset;
    return true;
  }

 private:
  static constexpr std::size_t kWindow = 16 * 1024;
  int fd_;
  std::uint64_t size_;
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
  // Non-blocking, so that a FIFO under an image name cannot hang the caller; only regular
  // files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {std::nullopt, fmt::format("打开文件失败: {}", std::strerror(errno))};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return {std::nullopt, fmt::format("打开文件失败: {}", std::strerror(err))};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {std::nullopt, fmt::format("打开文件失败: {}", std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EINVAL))};
  }
  FileSource src(fd, static_cast<std::uint64_t>(st.st_size));
  auto block = parse_exif(src);
  if (!block.ok()) return {std::nullopt, fmt::format("读取EXIF失败: {}", block.error)};
  return {summarize(*block.value), {}};
}

}  // namespace orvanta::metadata
