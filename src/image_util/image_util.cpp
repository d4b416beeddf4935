/*
 * Opens image files at a bounded number of decodes at a time, and turns opened images into
 * thumbnails and face rectangles. Opening goes in two steps: the header gives the stored size,
 * which decides whether to shrink, and only then is a decode slot taken and the pixels read. The
 * header step trusts the file's content before its name, while the decode step goes by the name
 * alone. The slots are the only state shared between threads; the remaining helpers work on their
 * arguments.
 */
#include "image_util/image_util.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include "image_util/formats.h"
#include "image_util/jpeg_codec.h"
#include "image_util/vips_loader.h"

namespace orvanta::image_util {
namespace {

// Owns the handle and closes it on every return path. Copying is deleted because two owners would
// close it twice; f is null when the open failed, so callers test it first.
struct File {
  std::FILE* f = nullptr;
  explicit File(const std::string& path) : f(std::fopen(path.c_str(), "rb")) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

// A counting semaphore sized at start to the number of processors.
class DecodeSlots {
 public:
  // hardware_concurrency may answer 0 when the count is unknown; the floor of 2 keeps acquire from
  // waiting forever.
  DecodeSlots() : limit_(std::max(2u, std::thread::hardware_concurrency())) {}
  void acquire() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return busy_ < limit_; });
    ++busy_;
    peak_ = std::max(peak_, busy_);
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      --busy_;
    }
    // Notified after the lock is dropped, so the woken thread does not at once block on the mutex.
    // One slot came free, so one waiter is enough.
    cv_.notify_one();
  }
  std::size_t limit() const { return limit_; }
  std::size_t peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }
  void reset_peak() {
    std::lock_guard lock(mu_);
    // Restarts from the decodes still running, not from 0, so the peak is never below the current
    // count.
    peak_ = busy_;
  }

 private:
  const std::size_t limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t busy_ = 0;
  std::size_t peak_ = 0;
};

// Built on first use; the language makes that initialisation thread-safe, so concurrent first
// callers share one object.
DecodeSlots& slots() {
  static DecodeSlots s;
  return s;
}

struct SlotGuard {
  SlotGuard() { slots().acquire(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  ~SlotGuard() { slots().release(); }
};

// Casting an out-of-range float to an integer is undefined, so the ends are handled first. The
// negated test also sends NaN to 0. The constant rounds to 2^32 as a float, so the values left for
// the cast fit.
std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

Result<Size> header_of(const std::string& path) {
  File file(path);
  if (file.f == nullptr) return Result<Size>::failure("cannot open");
  std::uint8_t head[kSignatureBytes];
  const std::size_t n = std::fread(head, 1, sizeof head, file.f);
  Format f = sniff_format(head, n);
  if (f == Format::Unknown) f = format_from_extension(path);
  switch (f) {
    // Sniffing consumed the first bytes and the JPEG reader starts at the current position, hence
    // the rewind. The farbfeld case needs none, since it parses the bytes already in head.
    case Format::Jpeg: std::rewind(file.f); return read_jpeg_header(JpegSource{file.f});
    case Format::Farbfeld: return read_farbfeld_header(head, n);
    default:
      if (read_by_vips(f)) return vips_header(f, path);
      return Result<Size>::failure("unsupported format");
  }
}

// The decode step: the decoder by the extension alone. For JPEG, a shrink to `hint` (when
// asked for) is done on a DCT-scaled decode, landing on the size the full decode would give.
// `known` is the size the header gave; the JPEG rows are resampled while they are decoded when
// the decoder finds that size again.
Result<Image> decode(const std::string& path, Size known, bool shrink, std::uint32_t hint) {
  const Format f = format_from_extension(path);
  if (f == Format::Jpeg) {
    File file(path);
    if (file.f == nullptr) return Result<Image>::failure("No such file or unreadable");
    std::optional<JpegResample> resample;
    if (shrink && std::max(known.width, known.height) > hint) {
      const Size box = shrink_box(known.width, known.height, hint);
      resample = JpegResample{known, fit_size(known.width, known.height, box.width, box.height)};
    }
    // Asking for twice the hint leaves the resampler at least two source pixels per target pixel
    // on the longer side. At 6000x4000 and hint 1000 the decoder may halve to 3000x2000, but not
    // quarter to 1500. Zero asks for full size.
    auto d = decode_jpeg(JpegSource{file.f}, shrink ? 2 * hint : 0, resample);
    if (!d.ok()) return Result<Image>::failure(d.error);
    Image img = std::move(d.value->image);
    // The target is worked out from the stored size, not the scaled one, so rounding in the scaled
    // decode cannot shift it. Rows resampled during decoding already have this size and skip the
    // second resize.
    const Size full = d.value->stored;
    if (shrink && std::max(full.width, full.height) > hint) {
      const Size box = shrink_box(full.width, full.height, hint);
      const Size target = fit_size(full.width, full.height, box.width, box.height);
      if (target.width != img.width || target.height != img.height) {
        img = resize_exact(img, target.width, target.height);
      }
    }
    return Result<Image>::success(std::move(img));
  }
  Result<Image> out;
  if (f == Format::Farbfeld) {
    File file(path);
    if (file.f == nullptr) return Result<Image>::failure("No such file or unreadable");
    out = decode_farbfeld(file.f);
  } else if (read_by_vips(f)) {
    out = vips_decode(f, path);
  } else {
    return Result<Image>::failure(f == Format::Heif ? "The image format HEIF is not supported"
                                                    : "The image format could not be determined");
  }
  if (!out.ok()) return out;
  Image& img = *out.value;
  if (shrink && std::max(img.width, img.height) > hint) {
    const Size box = shrink_box(img.width, img.height, hint);
    img = fit_into(std::move(img), box.width, box.height);
  }
  return out;
}

}  // namespace

Result<Size> read_image_size(const std::string& path) {
  auto h = header_of(path);
  // A zero side counts as unreadable, so open_image can rely on both sides being nonzero.
  if (!h.ok() || h.value->width == 0 || h.value->height == 0) {
    return Result<Size>::failure(fmt::format("无法读取图片尺寸: {}", path));
  }
  return h;
}

Result<Image> open_image(const std::string& path, std::uint32_t hint) {
  auto size = read_image_size(path);
  if (!size.ok()) return Result<Image>::failure(size.error);
  const bool shrink = exceeds_twice(std::max(size.value->width, size.value->height), hint);
  // Taken after the header step, so an unreadable file never waits for a slot. It is held until
  // return and so covers the shrinking as well as the decode.
  SlotGuard slot;
  auto img = decode(path, *size.value, shrink, hint);
  if (!img.ok()) return Result<Image>::failure(fmt::format("无法打开图片: {}", img.error));
  return img;
}

Size thumbnail_size(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  const float s = float(n) / float(std::max(w, h));
  // The negated test also catches NaN (0/0) and infinity from an empty image. For 4000x3000 at n =
  // 96, s is 0.024 and the box is 96x72.
  if (!(s < 1.0f)) return {w, h};
  return fit_size(w, h, saturate_u32(std::roundf(float(w) * s)), saturate_u32(std::roundf(float(h) * s)));
}

std::optional<std::string> encode_thumbnail(Image img, std::uint32_t n, int orientation) {
  if (img.width == 0 || img.height == 0) return std::nullopt;
  const Size t = thumbnail_size(img.width, img.height, n);
  // Shrinking comes before turning, so fewer pixels are moved; the limit is on the longer side,
  // which a quarter turn does not change. RGB8 comes last because the encoder refuses other
  // layouts.
  if (t.width != img.width || t.height != img.height) img = resize_exact(img, t.width, t.height);
  img = to_rgb8(apply_orientation(std::move(img), orientation));
  auto jpeg = encode_jpeg_rgb8(img);
  if (!jpeg) return std::nullopt;
  return "data:image/jpeg;base64," + base64(*jpeg);
}

std::optional<Rect> face_rectangle(std::uint32_t W, std::uint32_t H, float x, float y, float w, float h) {
  // NaN must be caught separately, because clamp would pass it through.
  auto unit = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
  x = unit(x), y = unit(y), w = unit(w), h = unit(h);
  const float fw = float(W), fh = float(H);
  const float left = std::max(0.0f, std::roundf(x * fw));
  const float top = std::max(0.0f, std::roundf(y * fh));
  const float width = std::max(1.0f, std::min(std::roundf(w * fw), fw - left));
  const float height = std::max(1.0f, std::min(std::roundf(h * fh), fh - top));
  Rect r{saturate_u32(left), saturate_u32(top), saturate_u32(width), saturate_u32(height)};
  // The minimum width of 1 can reach past the border, so the edges are limited again in integers.
  // With W = 100 and x = 1, left is 100 and width 1, cut to 0 here: no rectangle.
  r.left = std::min(r.left, W);
  r.top = std::min(r.top, H);
  r.width = std::min(r.width, W - r.left);
  r.height = std::min(r.height, H - r.top);
  if (r.width == 0 || r.height == 0) return std::nullopt;
  return r;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of 3 bytes gives 4 characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // Leftover bytes fill the high end of the 24-bit group and the missing bits are zero: "M" gives
  // "TQ==", "Ma" gives "TWE=".
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = p[i] << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::size_t decode_limit() { return slots().limit(); }
std::size_t decode_peak() { return slots().peak(); }
void reset_decode_peak() { slots().reset_peak(); }

}  // namespace orvanta::image_util
