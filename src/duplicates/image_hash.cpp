/*
 * Reduces a decoded image to the two numbers the similar-photo scan needs: a hash of its coarse
 * brightness pattern and a measure of its edge strength. Both scale the image first and pass the
 * copy to the luma conversion, which reads 8-bit, 16-bit and float samples through one helper. The
 * extension test stands apart and looks at the path text alone.
 */
#include "duplicates/image_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "image_util/resample.h"
#include "platform/text_case.h"
#include "util/paths.h"

namespace orvanta::duplicates {
namespace {

using image_util::Image;
using image_util::PixelLayout;

std::uint8_t luma_of(double r, double g, double b) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  // Rounded to nearest after the weighting: pure red (255, 0, 0) gives 54.213, stored as 54.
  return static_cast<std::uint8_t>(std::lround(std::clamp(y, 0.0, 255.0)));
}

// One sample of channel `c` of pixel `i`, scaled to 0..255.
double sample(const Image& img, std::size_t i, unsigned c) {
  const unsigned ch = img.channel_count();
  const std::size_t at = i * ch + c;
  switch (image_util::bytes_per_sample(img.layout)) {
    case 1: return img.pixels[at];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, &img.pixels[at * 2], 2);
      // 65535 / 257 is exactly 255, so the full 16-bit range lands on 0..255.
      return v / 257.0;
    }
    default: {
      float v;
      std::memcpy(&v, &img.pixels[at * 4], 4);
      // The clamp below would let NaN through to the integer rounding; infinities become 0 here
      // too.
      if (!std::isfinite(v)) return 0.0;
      return std::clamp(static_cast<double>(v), 0.0, 1.0) * 255.0;
    }
  }
}

}  // namespace

bool is_supported_image(std::string_view path) {
  const auto name = paths::last_component(path);
  if (!name) return false;
  const auto ext = paths::extension(*name);
  if (!ext || ext->empty()) return false;
  const std::string lower = platform::to_lower_full(*ext);
  for (const char* e : {"jpg", "jpeg", "png", "webp", "bmp", "tif", "tiff"}) {
    if (lower == e) return true;
  }
  return false;
}

std::vector<std::uint8_t> to_luma8(const Image& img) {
  const std::size_t n = std::size_t(img.width) * img.height;
  std::vector<std::uint8_t> out(n);
  if (img.layout == PixelLayout::L8) {
    std::memcpy(out.data(), img.pixels.data(), n);
    return out;
  }
  // One or two channels: only channel 0 counts. With more, the first three do, so alpha has no
  // influence.
  const bool grey = img.channel_count() <= 2;
  for (std::size_t i = 0; i < n; ++i) {
    if (grey) {
      out[i] = static_cast<std::uint8_t>(std::lround(sample(img, i, 0)));
    } else {
      out[i] = luma_of(sample(img, i, 0), sample(img, i, 1), sample(img, i, 2));
    }
  }
  return out;
}

std::uint64_t dhash(const Image& img) {
  if (img.width == 0 || img.height == 0) return 0;
  const Image small = image_util::resize_exact(img, 9, 8);
  const auto y = to_luma8(small);
  std::uint64_t h = 0;
  for (std::size_t row = 0; row < 8; ++row) {
    for (std::size_t x = 0; x < 8; ++x) {
      // Values 10, 20 append a 1; 20, 10 and 20, 20 append a 0, so a flat image hashes to 0.
      h = (h << 1) | (y[row * 9 + x] < y[row * 9 + x + 1] ? 1u : 0u);
    }
  }
  return h;
}

double laplacian_variance(const Image& img) {
  if (img.width == 0 || img.height == 0) return 0.0;
  const Image fit = image_util::fit_into(img, 512, 512);
  const std::size_t w = fit.width, h = fit.height;
  if (w < 3 || h < 3) return 0.0;
  const auto p = to_luma8(fit);
  double s1 = 0, s2 = 0;
  // Border pixels are skipped: they lack one of the four neighbours read below.
  for (std::size_t y = 1; y + 1 < h; ++y) {
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const std::size_t c = y * w + x;
      const int l = int(p[c - 1]) + int(p[c + 1]) + int(p[c - w]) + int(p[c + w]) - 4 * int(p[c]);
      s1 += l;
      s2 += double(l) * double(l);
    }
  }
  // The interior pixel count, at least 1 after the side check; 512 x 512 gives 510 * 510 = 260100.
  const double n = double(w - 2) * double(h - 2);
  const double mean = s1 / n;
  return s2 / n - mean * mean;
}

int hamming_distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

}  // namespace orvanta::duplicates
