#pragma once
// The small ONNX test models of tests/models/ (built by tools/make-test-models, committed).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

}  // namespace orvanta::testing
