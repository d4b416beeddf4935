#pragma once
// The small ONNX test models of tests/models/ (built by tools/make-test-models, committed).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image_util/image.h"
#include "image_util/jpeg_codec.h"

namespace orvanta::testing {

inline std::filesystem::path test_model(const std::string& name) {
  return std::filesystem::path(ORVANTA_SOURCE_DIR) / "tests/models" / name;
}

inline std::vector<std::uint8_t> test_model_bytes(const std::string& name) {
  std::ifstream in(test_model(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The colour classifier's classes: a mostly red, green or blue image.
inline constexpr std::size_t kRedClass = 949;    // strawberry
inline constexpr std::size_t kGreenClass = 948;  // Granny_Smith
inline constexpr std::size_t kBlueClass = 608;   // jean

// A JPEG of one colour, w x h, through the opener's own encoder.
inline std::string solid_jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  image_util::Image img;
  img.width = w;
  img.height = h;
  img.layout = image_util::PixelLayout::RGB8;
  img.pixels.resize(std::size_t(w) * h * 3);
  for (std::size_t i = 0; i < img.pixels.size(); i += 3) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
  }
  return image_util::encode_jpeg_rgb8(img).value_or(std::string());
}

}  // namespace orvanta::testing
