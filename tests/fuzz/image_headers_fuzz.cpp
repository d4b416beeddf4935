// Any bytes through the opener's own readers: the signature table, the JPEG header and decode
// (full and DCT-scaled), farbfeld, then the resampler, the orientation turns and the thumbnail
// encoder on what was decoded. No crash, no undefined behaviour, sizes as promised.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image_util/formats.h"
#include "image_util/jpeg_codec.h"
#include "image_util/resample.h"

using namespace orvanta::image_util;

namespace {

// Decoding a header that declares a huge (but allowed) size only fills memory with grey rows:
// the fuzzer looks at what the header leads to, the tests at the limit itself.
constexpr std::uint64_t kFuzzPixels = 4096ull * 4096;

void exercise(const Image& img, std::uint8_t flags) {
  if (img.pixels.size() != std::size_t(img.width) * img.height * img.pixel_bytes()) std::abort();
  const std::uint32_t w = 1 + (flags & 15), h = 1 + ((flags >> 4) & 15);
  Image small = resize_exact(img, w, h);
  if (small.width != w || small.height != h || small.layout != img.layout) std::abort();
  Image turned = apply_orientation(small, 1 + flags % 8);
  if (turned.pixels.size() != small.pixels.size()) std::abort();
  auto jpeg = encode_jpeg_rgb8(to_rgb8(std::move(turned)));
  if (!jpeg) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The whole input is the file (so sample images seed it well); its last byte picks the sizes.
  const std::uint8_t flags = data[size - 1];
  const std::uint8_t* bytes = data;
  const std::size_t n = size;

  (void)sniff_format(bytes, n);
  const JpegSource mem{nullptr, bytes, n};
  auto header = read_jpeg_header(mem);
  if (header.ok() && std::uint64_t(header.value->width) * header.value->height <= kFuzzPixels) {
    auto full = decode_jpeg(mem, 0);
    if (full.ok()) {
      if (full.value->stored != *header.value) std::abort();
      exercise(full.value->image, flags);
    }
    auto scaled = decode_jpeg(mem, 1 + flags);
    if (scaled.ok()) exercise(scaled.value->image, flags);
  }

  auto ff = read_farbfeld_header(bytes, n);
  if (ff.ok() && std::uint64_t(ff.value->width) * ff.value->height <= kFuzzPixels) {
    if (std::FILE* f = ::fmemopen(const_cast<std::uint8_t*>(bytes), n, "rb")) {
      auto img = decode_farbfeld(f);
      std::fclose(f);
      if (img.ok()) exercise(*img.value, flags);
    }
  }
  return 0;
}
