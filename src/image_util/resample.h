#pragma once
// Sizes and pixel operations of the opener and the thumbnails: the fit rule, the separable
// triangle resampler (exact output size, shrinks and enlarges), crop, conversion to 8-bit RGB
// and the EXIF orientation turns. All pure functions, safe on any thread.
#include <cstdint>

#include "image_util/image.h"

namespace orvanta::image_util {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size an image of w x h gets when fit into a box of bw x bh: unchanged when the box is the
// image's own size; otherwise f = min(bw / w, bh / h) in double precision and each side
// max(1, round(side * f)), halves away from zero. w and h must be at least 1.
Size fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t bw, std::uint32_t bh);

// True when an image whose longer side is `longer` is more than twice `hint` (no overflow).
bool exceeds_twice(std::uint32_t longer, std::uint32_t hint);

// The box of the load-time shrink: s = hint / max(w, h) in double precision, each side
// max(1, round(side * s)) clamped to 32 bits.
Size shrink_box(std::uint32_t w, std::uint32_t h, std::uint32_t hint);

// Resamples to exactly width x height with a separable triangle kernel (support widened to the
// scale when shrinking, weights normalised, edges clamped). Same layout out as in.
Image resize_exact(const Image& img, std::uint32_t width, std::uint32_t height);

// The fit rule applied: an unchanged copy when the box is the image's size, else resize_exact
// to fit_size.
Image fit_into(Image img, std::uint32_t bw, std::uint32_t bh);

// The rectangle (left, top, width, height), which must lie inside the image.
Image crop(const Image& img, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height);

// 8-bit RGB: grey repeated, alpha dropped without blending, wider samples scaled to 8 bits.
Image to_rgb8(Image img);

// Turns a stored image upright for an EXIF orientation of 2 to 8; any other value leaves it.
Image apply_orientation(Image img, int orientation);

}  // namespace orvanta::image_util
