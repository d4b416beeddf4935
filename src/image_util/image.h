#pragma once
// A decoded image in the layout its decoder produced: 8-bit or 16-bit grey, grey with alpha,
// RGB or RGBA, or 32-bit float RGB or RGBA. Samples are interleaved, rows top to bottom, no
// padding; 16-bit and float samples are in the machine's byte order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvanta::image_util {

enum class PixelLayout : std::uint8_t { L8, LA8, RGB8, RGBA8, L16, LA16, RGB16, RGBA16, RGB32F, RGBA32F };

constexpr unsigned channels(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8:
    case PixelLayout::L16: return 1;
    case PixelLayout::LA8:
    case PixelLayout::LA16: return 2;
    case PixelLayout::RGB8:
    case PixelLayout::RGB16:
    case PixelLayout::RGB32F: return 3;
    default: return 4;
  }
}
constexpr unsigned bytes_per_sample(PixelLayout l) {
  switch (l) {
    case PixelLayout::L8:
    case PixelLayout::LA8:
    case PixelLayout::RGB8:
    case PixelLayout::RGBA8: return 1;
    case PixelLayout::RGB32F:
    case PixelLayout::RGBA32F: return 4;
    default: return 2;
  }
}

// The most bytes one decoded image may take; every decoder checks it from the header, before
// it allocates any pixel memory.
inline constexpr std::uint64_t kMaxImageBytes = 512ull * 1024 * 1024;

// Bytes of a w x h image of `layout`, saturating (never wraps).
constexpr std::uint64_t image_bytes(std::uint64_t w, std::uint64_t h, unsigned bytes_per_pixel) {
  if (w == 0 || h == 0) return 0;
  const std::uint64_t limit = ~0ull;
  if (w > limit / h) return limit;
  const std::uint64_t px = w * h;
  if (px > limit / bytes_per_pixel) return limit;
  return px * bytes_per_pixel;
}

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::RGB8;
  std::vector<std::uint8_t> pixels;  // width * height * channels * bytes_per_sample

  unsigned channel_count() const { return channels(layout); }
  std::size_t pixel_bytes() const { return std::size_t(channels(layout)) * bytes_per_sample(layout); }
  std::size_t row_bytes() const { return std::size_t(width) * pixel_bytes(); }
};

}  // namespace orvanta::image_util
