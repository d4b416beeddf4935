#pragma once
// Camera-like JPEGs for the benchmarks: the work of real photos without shipping any.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "support/jpeg_writer.h"

namespace orvanta::testing {

// A camera-like photo: smooth shapes, fine texture and sensor noise, 4:2:0 at quality 90.
inline std::string camera_jpeg(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  const double fx = 0.002 + (seed % 7) * 0.0007, fy = 0.003 + (seed % 5) * 0.0005;
  return encode_jpeg(w, h, 3, 90, [&](int y, unsigned char* row) {
    for (int x = 0; x < w; ++x) {
      const double base = 128 + 90 * std::sin(x * fx) * std::cos(y * fy);
      const int texture = ((x / 3 + y / 5) % 7) * 4;
      for (int k = 0; k < 3; ++k) {
        const int v = static_cast<int>(base) + texture + k * 20 + static_cast<int>(rng() % 24) - 12;
        row[std::size_t(x) * 3 + k] = static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
    }
  });
}

}  // namespace orvanta::testing
