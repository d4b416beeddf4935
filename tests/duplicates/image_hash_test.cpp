/*
 * Checks the image measures used to find similar and blurred pictures: the filter by file
 * extension, the 64-bit difference hash, the Laplacian variance and the Hamming distance between
 * hashes. The images are drawn in memory with patterns whose results follow from arithmetic, so
 * most values are compared exactly. Larger images also pass through the resizing that comes before
 * the measures.
 */
#include "duplicates/image_hash.h"

#include <gtest/gtest.h>

#include "duplicates/dup_test_util.h"
#include "image_util/resample.h"

namespace orvanta::duplicates {
namespace {

using image_util::Image;
using image_util::PixelLayout;
using testing::grey_image;

// The layout must be set before the buffer is sized, since pixel_bytes() depends on it. Each byte
// gets v, so an L16 pixel of 77 holds 0x4D4D, and in RGBA8 the alpha is 77 too.
Image uniform(std::uint32_t w, std::uint32_t h, PixelLayout layout, std::uint8_t v) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = layout;
  img.pixels.assign(std::size_t(w) * h * img.pixel_bytes(), v);
  return img;
}

// Case does not matter and only the last extension counts. A name that is just ".jpg" has no
// extension, while a trailing slash is ignored.
TEST(IsSupportedImage, ExtensionTable) {
  const std::pair<const char*, bool> cases[] = {
      {"/p/photo.JPG", true},
      {"/p/scan.TiFf", true},
      {"/p/x.webp", true},
      {"/p/a.jpeg", true},
      {"/p/a.png", true},
      {"/p/a.bmp", true},
      {"/p/a.tif", true},
      {"/p/photo.gif", false},
      {"/p/photo.heic", false},
      {"/p/photo.heif", false},
      {"/p/notes", false},
      {"/p/.jpg", false},
      {"/p/photo.", false},
      {"/p/..", false},
      {"/", false},
      {"", false},
      {"/p/a.tar.jpg", true},
      {"/p/dir.jpg/", true},
      {"/p/photo.jpg.txt", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_supported_image(path), want) << path;
}

TEST(Dhash, UniformImagesHashToZero) {
  for (auto layout : {PixelLayout::L8, PixelLayout::RGB8, PixelLayout::RGBA8, PixelLayout::L16}) {
    for (auto [w, h] : {std::pair{1u, 1u}, {9u, 8u}, {640u, 480u}, {3u, 1000u}}) {
      // A bit needs a brighter right neighbour, so equal pixels give 0, even where a single pixel
      // has to be enlarged first.
      const Image img = uniform(w, h, layout, 77);
      EXPECT_EQ(dhash(img), 0u) << w << "x" << h;
      EXPECT_EQ(laplacian_variance(img), 0.0) << w << "x" << h;
    }
  }
}

TEST(Dhash, BrighteningColumnsSetEveryBit) {
  // 9 x 8 kept as it is, and a larger horizontal ramp resized to it.
  EXPECT_EQ(dhash(grey_image(9, 8, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(10 + 20 * x); })), ~0ull);
  // The ramp repeats each level for three or four pixels, but the nine columns left after resizing
  // still rise strictly.
  EXPECT_EQ(dhash(grey_image(900, 80, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(x * 255 / 899); })),
            ~0ull);
  // A falling ramp also hashes to 0, so this value does not prove that an image is flat.
  EXPECT_EQ(dhash(grey_image(9, 8, [](std::uint32_t x, std::uint32_t) { return std::uint8_t(200 - 20 * x); })), 0u);
}

// The highest bit belongs to the first pair of the top row, the lowest to the last pair of the
// bottom row. The images are already 9 x 8, so no resizing disturbs the bits.
TEST(Dhash, BitOrderFromTopLeft) {
  for (std::uint64_t h : {0x8000000000000000ull, 0x1ull, 0x0123456789abcdefull, 0xff00ff00ff00ff00ull}) {
    EXPECT_EQ(dhash(testing::image_with_hash(h)), h) << std::hex << h;
  }
}

TEST(LaplacianVariance, Cases) {
  // One pixel enlarged to 512 x 512 of one value; 2 x 1000 fits to 1 x 512.
  EXPECT_EQ(laplacian_variance(uniform(1, 1, PixelLayout::L8, 200)), 0.0);
  // One column is left after the fit, so there is no interior pixel to measure.
  EXPECT_EQ(laplacian_variance(grey_image(
                2, 1000, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x + y) % 2 ? 255 : 0); })),
            0.0);
  // A 512 x 512 chessboard: L = +-1020 at every interior pixel, equally often.
  const Image board =
      grey_image(512, 512, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x + y) % 2 ? 255 : 0); });
  // Four neighbours differ from the centre by 255 each, which gives 1020. Both signs occur equally
  // often, so the mean is 0 and the variance is 1020 squared, 1040400.
  EXPECT_EQ(laplacian_variance(board), 1040400.0);
  // In RGB the same (Rec. 709 weights sum to one).
  Image rgb = uniform(512, 512, PixelLayout::RGB8, 0);
  for (std::size_t i = 0; i < board.pixels.size(); ++i)
    rgb.pixels[i * 3] = rgb.pixels[i * 3 + 1] = rgb.pixels[i * 3 + 2] = board.pixels[i];
  EXPECT_EQ(laplacian_variance(rgb), 1040400.0);
}

// The fit enlarges as well as shrinks: 100 x 50 becomes 512 x 256. For 512 x 513 the width is 512
// * 512 / 513, about 511.002, hence 511.
TEST(LaplacianVariance, FitIntoFiveTwelve) {
  const std::pair<std::pair<std::uint32_t, std::uint32_t>, image_util::Size> cases[] = {
      {{512, 512}, {512, 512}},   {{512, 513}, {511, 512}}, {{100, 50}, {512, 256}},
      {{4000, 3000}, {512, 384}}, {{512, 300}, {512, 300}}, {{2, 1000}, {1, 512}},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(image_util::fit_size(in.first, in.second, 512, 512), out) << in.first << "x" << in.second;
  }
  // A measure that depends on the fit: a 3-pixel-wide strip (3 x 600 fits to 3 x 512) has an
  // interior; a 2-wide one never has.
  const Image strip =
      grey_image(3, 600, [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x + y) % 2 ? 255 : 0); });
  EXPECT_GT(laplacian_variance(strip), 0.0);
}

TEST(HammingDistance, CountsDifferingBits) {
  EXPECT_EQ(hamming_distance(0, 0), 0);
  EXPECT_EQ(hamming_distance(0, 0xff), 8);
  EXPECT_EQ(hamming_distance(0, 0x1ff), 9);
  EXPECT_EQ(hamming_distance(~0ull, 0), 64);
}

}  // namespace
}  // namespace orvanta::duplicates
