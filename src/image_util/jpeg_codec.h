#pragma once
// JPEG through libjpeg-turbo: the header, the decode (optionally DCT-scaled by 1/2, 1/4 or 1/8)
// and the thumbnail encoder. Reentrant: every call has its own codec state.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "image_util/image.h"
#include "image_util/resample.h"

namespace orvanta::image_util {

// Where the JPEG bytes come from: an open file (read from its current position) or memory.
struct JpegSource {
  std::FILE* file = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Width and height from the frame header; nothing is decoded.
Result<Size> read_jpeg_header(const JpegSource& src);

struct JpegDecoded {
  Image image;
  Size stored;  // the size the frame header declares (the full-size decode's size)
};
// Decodes to L8 (grey) or RGB8 (colour; CMYK and YCCK converted). With keep_at_least > 0 the
// decode is DCT-scaled by the largest of 1/2, 1/4, 1/8 that still leaves the longer side at
// least keep_at_least. The 512 MiB limit is checked against the full-size image before any
// pixel memory is taken, and the codec's own working memory is bounded by it too.
// With `resample` given and the frame header declaring `resample->stored`, the decoded rows are
// resampled to `resample->to` as they come (resize_exact's pixels, without holding the decoded
// image); `image` then has that size. Otherwise, or when that resize takes more than one step,
// `image` is the decode itself.
struct JpegResample {
  Size stored;
  Size to;
};
Result<JpegDecoded> decode_jpeg(const JpegSource& src, std::uint32_t keep_at_least = 0,
                                std::optional<JpegResample> resample = std::nullopt);

// The scale denominator decode_jpeg picks for a longer side of `longer`.
unsigned jpeg_scale_denom(std::uint32_t longer, std::uint32_t keep_at_least);

// A baseline JPEG of an RGB8 image: quality 80 over the standard tables, all three components
// sampled 1x1, the standard Huffman tables, a JFIF APP0 with density 1x1 and unit 0, nothing
// else. Nothing when a side is 0 or above 65535, or the encoder fails.
std::optional<std::string> encode_jpeg_rgb8(const Image& rgb);

}  // namespace orvanta::image_util
