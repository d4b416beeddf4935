#pragma once
// Which metadata a strip removes from a JPEG (see filter_jpeg_segments). A plain value type.

namespace orvanta {

struct StripOptions {
  bool exif = false, gps = false, camera = false, xmp = false, photoshop = false;
};

}  // namespace orvanta
