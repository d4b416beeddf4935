#pragma once
// The pixel side of face detection and embedding, without the models: the detector's input
// tensor, its rows turned into boxes, and the feature model's input tensor. Pure functions,
// safe on any thread.
#include <cstdint>
#include <span>
#include <vector>

#include "image_util/image.h"
#include "util/result.h"

namespace orvanta::faces {

struct FaceBox {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const FaceBox&) const = default;
};

inline constexpr std::uint32_t kFaceHint = 320;
inline constexpr float kDetectScore = 0.6f;
inline constexpr std::uint32_t kMinFaceSide = 16;  // sides must be greater
inline constexpr std::uint32_t kEmbedSide = 112;
inline constexpr std::size_t kDetectRow = 15;

// The detector's input for an opened image of W x H: s = 320 / max(W, H) (f32), the picture
// resized to w1 x h1 = max(32, round(s * W)) x max(32, round(s * H)), placed at the top left of
// a [1, 3, Hp, Wp] tensor (sides rounded up to multiples of 32), planes B, G, R, values 0..255,
// zeros elsewhere.
struct DetectorInput {
  float scale = 0;
  std::uint32_t w1 = 0, h1 = 0, wp = 0, hp = 0;
  std::vector<float> tensor;  // 3 * hp * wp
};
DetectorInput detector_input(const image_util::Image& img);

// The detector's rows (centre x, centre y, width, height as fractions of Wp and Hp, ten
// landmark values, score) as boxes of the opened image: score >= 0.6, clipped to the image,
// sides > 16 pixels, in row order, no suppression. "意外的检测输出长度 {}" when the value count
// is not a positive multiple of 15.
Result<std::vector<FaceBox>> boxes_from_rows(std::span<const float> rows, const DetectorInput& in, std::uint32_t width,
                                             std::uint32_t height);

// The feature model's input for one box: the box cut back to the image, resized to 112 x 112,
// planes B, G, R, each value (v - 127.5) / 127.5. Empty when the box lies outside the image.
std::vector<float> embedder_input(const image_util::Image& img, const FaceBox& box);

// The model's output as a feature vector: L2-normalised unless its length is at most 0.000001
// (all zeros stay as they are). "模型输出为空" for no values.
Result<std::vector<float>> feature_from_output(std::span<const float> output);

}  // namespace orvanta::faces
