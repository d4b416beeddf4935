/*
 * Opens image files with the libvips loader that belongs to the given Format and returns either
 * the size or the whole picture. load starts libvips on first use, runs the loader and hands the
 * image to a Ref, which releases it on every way out. vips_decode works out the final layout from
 * the image's header fields, checks the size, then chains the conversions that are needed and
 * renders them into memory. Failures carry libvips' own message, or a fixed one when it left none.
 */
#include "image_util/vips_loader.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <cstring>
#include <mutex>

namespace orvanta::image_util {
namespace {

// Null means the format is not read through libvips: read_by_vips turns it into false and load
// into an error. A loader added here also needs its class in the unblocking list of start_vips, or
// its call fails.
const char* loader_name(Format f) {
  switch (f) {
    case Format::Png: return "pngload";
    case Format::Gif: return "gifload";
    case Format::WebP: return "webpload";
    case Format::Tiff: return "tiffload";
    case Format::Hdr: return "radload";
    case Format::Exr: return "openexrload";
    case Format::Pnm: return "ppmload";
    case Format::Bmp:
    case Format::Ico:
    case Format::Tga:
    case Format::Pam: return "magickload";
    default: return nullptr;
  }
}

void start_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("orvanta") != 0) return;
    // Its warnings would go to standard error; what matters comes back as the error text.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // Otherwise libvips keeps recent operations and could answer a repeated load of the same path
    // from them, holding their images in memory.
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    // Only the loaders named above may run; none is ever picked by the file's bytes.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    vips_operation_block_set("VipsForeignSave", TRUE);
    // Blocking a class also blocks those derived from it, so the base class must come first; in
    // the reverse order these would be blocked again.
    for (const char* cls :
         {"VipsForeignLoadPngFile", "VipsForeignLoadNsgifFile", "VipsForeignLoadWebpFile", "VipsForeignLoadTiffFile",
          "VipsForeignLoadRadFile", "VipsForeignLoadOpenexr", "VipsForeignLoadPpmFile", "VipsForeignLoadMagickFile"}) {
      vips_operation_block_set(cls, FALSE);
    }
  });
}

// libvips keeps its messages in one buffer for the whole process: take them at once.
std::string take_error(const char* fallback) {
  // Copied before the clear, which empties the buffer the pointer refers to.
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = fallback;
  return text;
}

// Owns one reference to an image. Copying is barred because two owners would release the same
// reference twice.
struct Ref {
  VipsImage* im = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (im != nullptr) g_object_unref(im);
  }
  // Replaces the image with the result of a step; false (and the error) when the step failed.
  void reset(VipsImage* next) {
    // The old image can be dropped although next is computed from it, because a libvips image
    // holds references to its inputs. The reference in next is taken over, not added to.
    if (im != nullptr) g_object_unref(im);
    im = next;
  }
};

bool load(Format f, const std::string& path, Ref& out, std::string& error) {
  start_vips();
  const char* name = loader_name(f);
  if (name == nullptr) {
    error = "Unsupported image format";
    return false;
  }
  VipsImage* im = nullptr;
  // Sequential access lets libvips stream the pixels, but they may then be read only from top to
  // bottom, which the single write to memory in vips_decode respects. The two loaders named here
  // open with the default random access.
  const int rc = std::strcmp(name, "magickload") == 0 || std::strcmp(name, "gifload") == 0
                     ? vips_call(name, path.c_str(), &im, NULL)
                     : vips_call(name, path.c_str(), &im, "access", VIPS_ACCESS_SEQUENTIAL, NULL);
  if (rc != 0 || im == nullptr) {
    if (im != nullptr) g_object_unref(im);
    error = take_error("Cannot read the image");
    return false;
  }
  out.reset(im);
  return true;
}

}  // namespace

bool read_by_vips(Format f) { return loader_name(f) != nullptr; }

Result<Size> vips_header(Format f, const std::string& path) {
  Ref img;
  std::string error;
  if (!load(f, path, img, error)) return Result<Size>::failure(error);
  const int w = vips_image_get_width(img.im), h = vips_image_get_height(img.im);
  if (w <= 0 || h <= 0) return Result<Size>::failure("Empty image");
  return Result<Size>::success({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
}

Result<Image> vips_decode(Format f, const std::string& path) {
  Ref img;
  std::string error;
  if (!load(f, path, img, error)) return Result<Image>::failure(error);
  const std::uint32_t w = static_cast<std::uint32_t>(vips_image_get_width(img.im));
  const std::uint32_t h = static_cast<std::uint32_t>(vips_image_get_height(img.im));

  // The layout the image will have; its size is checked before anything is computed.
  int bands = vips_image_get_bands(img.im);
  // Radiance pixels arrive packed in four bytes with a shared exponent, so the stored band count
  // and format do not describe the decoded pixel, which is three floats.
  const bool rad = img.im->Coding == VIPS_CODING_RAD;
  const bool cmyk = vips_image_get_interpretation(img.im) == VIPS_INTERPRETATION_CMYK && bands >= 4;
  if (rad) bands = 3;
  if (cmyk) bands = bands - 1;  // CMYK(+A) -> RGB(+A)
  bands = std::min(bands, 4);
  const VipsBandFormat bf = rad ? VIPS_FORMAT_FLOAT : vips_image_get_format(img.im);
  // Float is the fallback for whatever is not 8 or 16 bits wide, such as 32-bit integers or
  // doubles.
  unsigned sample = 4;
  VipsBandFormat want = VIPS_FORMAT_FLOAT;
  if (bf == VIPS_FORMAT_UCHAR || bf == VIPS_FORMAT_CHAR) {
    sample = 1, want = VIPS_FORMAT_UCHAR;
  } else if (bf == VIPS_FORMAT_USHORT || bf == VIPS_FORMAT_SHORT) {
    sample = 2, want = VIPS_FORMAT_USHORT;
  }
  // The conversion to sRGB yields 8-bit samples, also from 16-bit CMYK.
  if (cmyk) sample = 1, want = VIPS_FORMAT_UCHAR;
  // Float grey comes out as RGB: there is no float grey layout.
  const int out_bands = (sample == 4 && bands <= 2) ? bands + 2 : bands;
  // Counts the bytes after grey is widened: 8000x8000 float grey is 256 million bytes as loaded
  // but 768 million as RGB, and is refused.
  if (image_bytes(w, h, unsigned(out_bands) * sample) > kMaxImageBytes) {
    return Result<Image>::failure(fmt::format("Image is too large: {}x{} needs more than 512 MiB", w, h));
  }

  VipsImage* next = nullptr;
  if (rad) {
    if (vips_rad2float(img.im, &next, NULL) != 0) return Result<Image>::failure(take_error("Cannot decode"));
    img.reset(next);
  }
  if (cmyk) {
    if (vips_colourspace(img.im, &next, VIPS_INTERPRETATION_sRGB, NULL) != 0) {
      return Result<Image>::failure(take_error("Cannot convert CMYK"));
    }
    img.reset(next);
  }
  // Keeps the leading bands, so a six-band image that is not CMYK loses its last two.
  if (vips_image_get_bands(img.im) > bands) {
    if (vips_extract_band(img.im, &next, 0, "n", bands, NULL) != 0) {
      return Result<Image>::failure(take_error("Cannot decode"));
    }
    img.reset(next);
  }
  if (vips_image_get_format(img.im) != want) {
    if (vips_cast(img.im, &next, want, NULL) != 0) return Result<Image>::failure(take_error("Cannot decode"));
    img.reset(next);
  }
  std::size_t size = 0;
  // The steps before this only build a pipeline; the pixels are computed here. The returned buffer
  // belongs to the caller and must be released with g_free.
  void* mem = vips_image_write_to_memory(img.im, &size);
  if (mem == nullptr) return Result<Image>::failure(take_error("Cannot decode"));

  Image out;
  out.width = w;
  out.height = h;
  static constexpr PixelLayout u8[] = {PixelLayout::L8, PixelLayout::LA8, PixelLayout::RGB8, PixelLayout::RGBA8};
  static constexpr PixelLayout u16[] = {PixelLayout::L16, PixelLayout::LA16, PixelLayout::RGB16, PixelLayout::RGBA16};
  if (sample == 1) {
    // bands is 1 to 4 by now, which makes bands - 1 a valid index in both tables.
    out.layout = u8[bands - 1];
  } else if (sample == 2) {
    out.layout = u16[bands - 1];
  } else {
    out.layout = out_bands == 3 ? PixelLayout::RGB32F : PixelLayout::RGBA32F;
  }
  const std::size_t n = std::size_t(w) * h;
  if (out_bands == bands) {
    const auto* p = static_cast<const std::uint8_t*>(mem);
    // Copies no more than the buffer holds; if that is less than the layout needs, the size check
    // after g_free turns it into a failure.
    out.pixels.assign(p, p + std::min(size, n * out.pixel_bytes()));
  } else {  // float grey (with alpha) repeated into RGB
    out.pixels.resize(n * out.pixel_bytes());
    const auto* src = static_cast<const float*>(mem);
    auto* dst = reinterpret_cast<float*>(out.pixels.data());
    for (std::size_t i = 0; i < n; ++i) {
      const float v = src[i * bands];
      dst[i * out_bands] = dst[i * out_bands + 1] = dst[i * out_bands + 2] = v;
      // With two bands the second is alpha and moves to the fourth place; with one band there is
      // no fourth place to fill.
      if (bands == 2) dst[i * out_bands + 3] = src[i * 2 + 1];
    }
  }
  g_free(mem);
  if (out.pixels.size() != n * out.pixel_bytes()) return Result<Image>::failure("Cannot decode: short image");
  // The OpenEXR loader gives alpha on libvips' 0..255 scale (255 when the file has none) beside
  // colour in 0..1: alpha is brought to the scale of the colour.
  if (f == Format::Exr && out.layout == PixelLayout::RGBA32F) {
    // An alpha of 255 becomes 1.0 and 127.5 becomes 0.5. Grey with alpha is covered too, since it
    // was widened to RGBA above.
    auto* px = reinterpret_cast<float*>(out.pixels.data());
    for (std::size_t i = 0; i < n; ++i) px[i * 4 + 3] /= 255.0f;
  }
  return Result<Image>::success(std::move(out));
}

}  // namespace orvanta::image_util
