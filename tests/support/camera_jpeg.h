#pragma once
// Camera-like JPEGs for the benchmarks: the work of real photos without shipping any.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace orvanta::testing {

// A camera-like photo: smooth shapes, fine texture and sensor noise, 4:2:0 at quality 90.
inline std::string camera_jpeg(int w, int h, unsigned seed) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::mt19937 rng(seed);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
  const double fx = 0.002 + (seed % 7) * 0.0007, fy = 0.003 + (seed % 5) * 0.0005;
  while (c.next_scanline < c.image_height) {
    const int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < w; ++x) {
      const double base = 128 + 90 * std::sin(x * fx) * std::cos(y * fy);
      const int texture = ((x / 3 + y / 5) % 7) * 4;
      for (int k = 0; k < 3; ++k) {
        const int v = static_cast<int>(base) + texture + k * 20 + static_cast<int>(rng() % 24) - 12;
        row[std::size_t(x) * 3 + k] = static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

}  // namespace orvanta::testing
