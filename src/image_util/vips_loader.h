#pragma once
// The formats read through libvips: each by its own loader, called by name (never by sniffing),
// with every other loader and every saver blocked. BMP, ICO, TGA and PAM go through its
// ImageMagick loader, which obeys the system's ImageMagick policy (/etc/ImageMagick-6/policy.xml).
#include <string>

#include "image_util/formats.h"
#include "image_util/image.h"
#include "image_util/resample.h"

namespace orvanta::image_util {

// True for the formats these two functions read.
bool read_by_vips(Format f);

// Width and height from the loader's header read; no pixels are decoded.
Result<Size> vips_header(Format f, const std::string& path);

// Decodes the first image (page, frame) of the file. The 512 MiB limit is checked from the
// header's size and sample layout before the pixels are produced.
Result<Image> vips_decode(Format f, const std::string& path);

}  // namespace orvanta::image_util
