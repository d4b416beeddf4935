#pragma once
// The one image opener of the back end and the thumbnail encoder.
//
// open_image reads the size from the file's header (format by the first bytes, else by the
// extension), then decodes with the decoder the extension names, and shrinks an image more
// than twice the size hint to about the hint. The EXIF orientation is not applied: pixels stay
// in the stored frame. Full decodes are bounded process-wide (about one per processor), so any
// number of callers cannot hold more than that many full-size images at once.
// Everything here is reentrant and safe from many threads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "image_util/image.h"
#include "image_util/resample.h"

namespace orvanta::image_util {

// Errors: "无法读取图片尺寸: {path}" when the header step fails (no detail), "无法打开图片: {}"
// with the decoder's text when decoding fails.
Result<Image> open_image(const std::string& path, std::uint32_t hint);

// The header step alone: the stored width and height, or "无法读取图片尺寸: {path}".
Result<Size> read_image_size(const std::string& path);

// The thumbnail's pixel size for an image of w x h at longer side n: the box (roundf(w * s),
// roundf(h * s)) with s = n / max(w, h) in single precision, no minimum, through the fit rule;
// the image's own size when s >= 1 (never enlarged).
Size thumbnail_size(std::uint32_t w, std::uint32_t h, std::uint32_t n);

// A data URL ("data:image/jpeg;base64," + padded Base64) of the image fit to longer side n,
// turned upright by `orientation` (EXIF 2 to 8; other values leave it) after the fit, in 8-bit
// RGB, as a baseline quality-80 JPEG. Nothing when the encoder refuses (a side 0 or > 65535).
std::optional<std::string> encode_thumbnail(Image img, std::uint32_t n = 96, int orientation = 1);

// The pixel rectangle of a face given as fractions (x, y, w, h) of a W x H image: each fraction
// clamped into 0..1, then in single precision with roundf: left = roundf(x * W), top =
// roundf(y * H), width = max(1, min(roundf(w * W), W - left)), height likewise, limited to the
// image. Nothing when it is empty (the left edge on the right border, or the top on the bottom).
struct Rect {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
std::optional<Rect> face_rectangle(std::uint32_t W, std::uint32_t H, float x, float y, float w, float h);

// A face's rectangle as fractions of the opened image's width and height: what face clustering
// stores and what a face thumbnail is cut from.
struct FaceCrop {
  float x = 0, y = 0, w = 0, h = 0;
};
inline std::optional<Rect> face_rectangle(std::uint32_t W, std::uint32_t H, const FaceCrop& c) {
  return face_rectangle(W, H, c.x, c.y, c.w, c.h);
}

// Standard Base64 with padding and no line breaks.
std::string base64(std::string_view bytes);

// The bound on concurrent full decodes, and the most that were running at once since the last
// reset (diagnostics and tests).
std::size_t decode_limit();
std::size_t decode_peak();
void reset_decode_peak();

}  // namespace orvanta::image_util
