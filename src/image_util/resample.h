#pragma once
// Sizes and pixel operations of the opener and the thumbnails: the fit rule, the separable
// triangle resampler (exact output size, shrinks and enlarges), crop, conversion to 8-bit RGB
// and the EXIF orientation turns. All pure functions, safe on any thread.
#include <cstdint>
#include <memory>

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

// resize_exact for 8-bit rows that arrive one at a time, top to bottom (a decoder's scanlines):
// only the few rows the kernel spans are held, never the whole input. The pixels equal
// resize_exact's on the whole image. For shrinks of at most 64x per axis (one step), see
// fits_one_step; layouts of 8-bit samples only.
class RowResizer {
 public:
  static bool fits_one_step(Size in, Size out);
  RowResizer();
  RowResizer(const RowResizer&) = delete;
  RowResizer& operator=(const RowResizer&) = delete;
  ~RowResizer();
  // Sets the sizes and takes all the memory the resize needs; false when memory is short or the
  // layout or sizes do not suit. Nothing else allocates, so push_row never fails.
  bool begin(Size in, PixelLayout layout, Size out) noexcept;
  // The next input row: in.width pixels of the layout given to begin.
  void push_row(const std::uint8_t* row) noexcept;
  // The result, once every input row was pushed.
  Image take();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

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
