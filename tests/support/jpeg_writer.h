#pragma once
// Real JPEGs encoded by libjpeg-turbo from pixels drawn row by row, for the tests' fixtures and
// the benchmarks' photos.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace orvanta::testing {

// A baseline JPEG of w x h with `components` per pixel (1 grey, 3 RGB, 4 CMYK) at `quality`;
// draw_row(y, row) fills row y (w * components bytes), the rows from top to bottom.
template <class DrawRow>
std::string encode_jpeg(int w, int h, int components, int quality, DrawRow&& draw_row) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(components));
  while (c.next_scanline < c.image_height) {
    draw_row(static_cast<int>(c.next_scanline), row.data());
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
