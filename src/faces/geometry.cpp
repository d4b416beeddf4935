/*
 * Turns an opened image into the detector's tensor, the detector's rows back into pixel boxes, and
 * a box into the feature model's tensor, then scales that model's output to unit length. The
 * DetectorInput made for an image has to come back with the rows of the same image, because its
 * scale and padded sides undo the resize. Nothing is kept between calls.
 */
#include "faces/geometry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "image_util/resample.h"

namespace orvanta::faces {

namespace {

// Adding 31 turns the division into a ceiling: 180 gives 211 / 32 = 6, so 192, while 320 stays
// 320.
std::uint32_t round_up_32(std::uint32_t v) { return (v + 31u) / 32u * 32u; }

// Pixel text after the fraction is cut off; negative and not-a-number give 0.
std::uint32_t cut(float v) {
  // Written as a negation because comparisons with NaN are false; `v <= 0` would let it through to
  // the cast.
  if (!(v > 0.0f)) return 0;
  // The cast is undefined for values that do not fit.
  if (v >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

DetectorInput detector_input(const image_util::Image& img) {
  DetectorInput in;
  const auto W = static_cast<float>(img.width), H = static_cast<float>(img.height);
  in.scale = static_cast<float>(kFaceHint) / std::max(W, H);
  in.w1 = std::max<std::uint32_t>(32, static_cast<std::uint32_t>(std::round(in.scale * W)));
  in.h1 = std::max<std::uint32_t>(32, static_cast<std::uint32_t>(std::round(in.scale * H)));
  in.wp = round_up_32(in.w1);
  in.hp = round_up_32(in.h1);
  const image_util::Image small = image_util::to_rgb8(image_util::resize_exact(img, in.w1, in.h1));
  const std::size_t plane = std::size_t(in.wp) * in.hp;
  in.tensor.assign(3 * plane, 0.0f);
  for (std::uint32_t y = 0; y < in.h1; ++y) {
    const std::uint8_t* row = small.pixels.data() + std::size_t(y) * small.row_bytes();
    for (std::uint32_t x = 0; x < in.w1; ++x) {
      // Rows lie wp apart in the tensor, not w1, so the padding keeps its zeros.
      const std::size_t at = std::size_t(y) * in.wp + x;
      in.tensor[at] = row[x * 3 + 2];              // blue
      in.tensor[plane + at] = row[x * 3 + 1];      // green
      in.tensor[2 * plane + at] = row[x * 3 + 0];  // red
    }
  }
  return in;
}

Result<std::vector<FaceBox>> boxes_from_rows(std::span<const float> rows, const DetectorInput& in, std::uint32_t width,
                                             std::uint32_t height) {
  using R = Result<std::vector<FaceBox>>;
  if (rows.empty() || rows.size() % kDetectRow != 0)
    return R::failure(fmt::format("意外的检测输出长度 {}", rows.size()));
  std::vector<FaceBox> out;
  const auto wp = static_cast<float>(in.wp), hp = static_cast<float>(in.hp), s = in.scale;
  for (std::size_t at = 0; at < rows.size(); at += kDetectRow) {
    const float cx = rows[at], cy = rows[at + 1], w = rows[at + 2], h = rows[at + 3];
    const float score = rows[at + kDetectRow - 1];
    // The negated test drops a NaN score too.
    if (!(score >= kDetectScore)) continue;
    // A fraction times the padded side is a tensor pixel, and dividing by the scale gives an image
    // pixel: with wp 320 and scale 0.5, cx 0.5 is 160, then 320.
    const float bw = w * wp / s, bh = h * hp / s;
    const float x0 = std::max(0.0f, cx * wp / s - bw / 2.0f);
    const float y0 = std::max(0.0f, cy * hp / s - bh / 2.0f);
    FaceBox box;
    box.x = cut(x0);
    box.y = cut(y0);
    // For an x beyond the image the remainder is negative, cut gives 0 and the size test drops the
    // box.
    box.w = cut(std::min(bw, static_cast<float>(width) - static_cast<float>(box.x)));
    box.h = cut(std::min(bh, static_cast<float>(height) - static_cast<float>(box.y)));
    if (box.w > kMinFaceSide && box.h > kMinFaceSide) out.push_back(box);
  }
  return R::success(std::move(out));
}

std::vector<float> embedder_input(const image_util::Image& img, const FaceBox& box) {
  // Has to precede the unsigned subtractions, which would wrap for a box starting past the edge.
  if (box.x >= img.width || box.y >= img.height || box.w == 0 || box.h == 0) return {};
  const std::uint32_t w = std::min(box.w, img.width - box.x);
  const std::uint32_t h = std::min(box.h, img.height - box.y);
  const image_util::Image face =
      image_util::to_rgb8(image_util::resize_exact(image_util::crop(img, box.x, box.y, w, h), kEmbedSide, kEmbedSide));
  const std::size_t plane = std::size_t(kEmbedSide) * kEmbedSide;
  std::vector<float> t(3 * plane);
  for (std::size_t i = 0; i < plane; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      // `2 - c` reads the RGB pixel backwards, so plane 0 is blue; 0 becomes -1 and 255 becomes 1.
      t[c * plane + i] = (static_cast<float>(face.pixels[i * 3 + (2 - c)]) - 127.5f) / 127.5f;
    }
  }
  return t;
}

Result<std::vector<float>> feature_from_output(std::span<const float> output) {
  using R = Result<std::vector<float>>;
  if (output.empty()) return R::failure("模型输出为空");
  std::vector<float> v(output.begin(), output.end());
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  const float len = std::sqrt(sum);
  if (len > 0.000001f)
    for (float& x : v) x /= len;
  return R::success(std::move(v));
}

}  // namespace orvanta::faces
