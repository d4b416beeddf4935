// The pixel side of detection and embedding: tensor sizes and padding, B-G-R planes, the rows
// of the detector turned into boxes (threshold, clipping, minimum side), the feature vector.
#include "faces/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvanta::faces {
namespace {

using image_util::Image;
using image_util::PixelLayout;

Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img{w, h, PixelLayout::RGB8, {}};
  img.pixels.resize(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    img.pixels[i * 3] = r;
    img.pixels[i * 3 + 1] = g;
    img.pixels[i * 3 + 2] = b;
  }
  return img;
}

TEST(DetectorInput, Geometry) {
  struct Case {
    std::uint32_t w, h;
    float scale;
    std::uint32_t w1, h1, wp, hp;
  };
  const Case cases[] = {
      {1000, 500, 0.32f, 320, 160, 320, 160},  // no padding
      {330, 250, 320.0f / 330.0f, 320, 242, 320, 256},
      {10, 1000, 0.32f, 32, 320, 32, 320},  // 3 raised to 32
      {320, 320, 1.0f, 320, 320, 320, 320},
      {100, 50, 3.2f, 320, 160, 320, 160},  // small images are enlarged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto in = detector_input(solid(c.w, c.h, 200, 100, 50));
    EXPECT_FLOAT_EQ(in.scale, c.scale);
    EXPECT_EQ(in.w1, c.w1);
    EXPECT_EQ(in.h1, c.h1);
    EXPECT_EQ(in.wp, c.wp);
    EXPECT_EQ(in.hp, c.hp);
    ASSERT_EQ(in.tensor.size(), 3u * c.wp * c.hp);
    // Planes B, G, R, 0..255 unscaled; the picture at the top left, zeros to the right and below.
    const std::size_t plane = std::size_t(c.wp) * c.hp;
    for (std::uint32_t y = 0; y < c.hp; ++y) {
      for (std::uint32_t x = 0; x < c.wp; ++x) {
        const bool inside = x < c.w1 && y < c.h1;
        const std::size_t at = std::size_t(y) * c.wp + x;
        ASSERT_EQ(in.tensor[at], inside ? 50.0f : 0.0f) << x << "," << y;
        ASSERT_EQ(in.tensor[plane + at], inside ? 100.0f : 0.0f);
        ASSERT_EQ(in.tensor[2 * plane + at], inside ? 200.0f : 0.0f);
      }
    }
  }
}

// Rows for an opened image of 1000 x 500 (tensor 320 x 160, s = 0.32): a box given in pixels.
std::vector<float> row(float x, float y, float w, float h, float score) {
  const float s = 0.32f;
  std::vector<float> r = {(x + w / 2) * s / 320, (y + h / 2) * s / 160, w * s / 320, h * s / 160};
  r.resize(14, 0.0f);
  r.push_back(score);
  return r;
}

TEST(DetectorRows, MappedToBoxes) {
  const auto in = detector_input(solid(1000, 500, 0, 0, 0));
  std::vector<float> rows;
  for (const auto& r : {row(100, 100, 200, 100, 0.9f), row(400, 100, 100, 100, 0.59f), row(400, 100, 100, 100, 0.6f),
                        row(600, 300, 16, 50, 0.9f), row(600, 300, 17, 50, 0.9f), row(600, 300, 50, 16, 0.9f),
                        row(-50, -20, 100, 80, 0.9f), row(950, 460, 100, 100, 0.9f), row(100, 100, 200, 100, 0.9f)})
    rows.insert(rows.end(), r.begin(), r.end());
  auto boxes = boxes_from_rows(rows, in, 1000, 500);
  ASSERT_TRUE(boxes.ok()) << boxes.error;
  ASSERT_EQ(boxes.value->size(), 6u);
  const auto& b = *boxes.value;
  auto near = [](const FaceBox& got, FaceBox want) {
    // Fractions through f32 move a pixel edge by at most one.
    return std::abs(int(got.x) - int(want.x)) <= 1 && std::abs(int(got.y) - int(want.y)) <= 1 &&
           std::abs(int(got.w) - int(want.w)) <= 1 && std::abs(int(got.h) - int(want.h)) <= 1;
  };
  EXPECT_TRUE(near(b[0], {100, 100, 200, 100}));
  EXPECT_TRUE(near(b[1], {400, 100, 100, 100}));  // score 0.6 kept, 0.59 dropped
  EXPECT_EQ(b[2].w, 17u);                         // 17 kept, 16 dropped (either side)
  EXPECT_TRUE(near(b[3], {0, 0, 100, 80}));       // past the left and top: starts at 0, size kept
  EXPECT_EQ(b[4].x + b[4].w, 1000u);              // past the right and bottom: cut to the edge
  EXPECT_EQ(b[4].y + b[4].h, 500u);
  EXPECT_EQ(b[5], b[0]);  // two identical candidates, two boxes
}

TEST(DetectorRows, UnexpectedLengths) {
  const auto in = detector_input(solid(64, 64, 0, 0, 0));
  for (std::size_t n : {0u, 14u, 16u, 29u}) {
    std::vector<float> rows(n, 0.0f);
    EXPECT_EQ(boxes_from_rows(rows, in, 64, 64).error, "意外的检测输出长度 " + std::to_string(n));
  }
  EXPECT_TRUE(boxes_from_rows(std::vector<float>(30, 0.0f), in, 64, 64).ok());
}

TEST(EmbedderInput, CropScaledToBgrPlanes) {
  Image img = solid(200, 100, 255, 0, 0);
  // The right half green: a box over it sees only green.
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 100; x < 200; ++x) {
      std::uint8_t* p = img.pixels.data() + (std::size_t(y) * 200 + x) * 3;
      p[0] = 0;
      p[1] = 255;
      p[2] = 0;
    }
  const std::size_t plane = 112 * 112;
  auto t = embedder_input(img, FaceBox{120, 10, 500, 500});  // reaches past the image: cut back
  ASSERT_EQ(t.size(), 3 * plane);
  for (std::size_t i = 0; i < plane; ++i) {
    ASSERT_FLOAT_EQ(t[i], -1.0f);              // blue
    ASSERT_FLOAT_EQ(t[plane + i], 1.0f);       // green
    ASSERT_FLOAT_EQ(t[2 * plane + i], -1.0f);  // red
  }
  EXPECT_TRUE(embedder_input(img, FaceBox{200, 0, 10, 10}).empty());
}

TEST(FeatureOutput, NormalisedZerosKeptEmptyRefused) {
  auto v = feature_from_output(std::vector<float>{3, 4});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v.value, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(*feature_from_output(std::vector<float>(128, 0.0f)).value, std::vector<float>(128, 0.0f));
  EXPECT_EQ(*feature_from_output(std::vector<float>{1e-7f, 0}).value, (std::vector<float>{1e-7f, 0}));
  EXPECT_EQ(feature_from_output({}).error, "模型输出为空");
}

}  // namespace
}  // namespace orvanta::faces
