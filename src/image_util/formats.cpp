/*
 * Identifies image files by their first bytes or by their name, and decodes farbfeld itself. The
 * two lookups are separate: a caller tries the signature and may turn to the extension when that
 * gives Unknown, the one way a TGA is recognised here. The farbfeld decoder reads 16 bytes, has
 * them checked by the function that also serves size-only queries, and then takes the samples that
 * follow. No state is kept between calls.
 */
#include "image_util/formats.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace orvanta::image_util {
namespace {

// The length test comes first, so a short file simply fails to match and memcmp stays within the n
// bytes: "WEBP" at offset 8 needs n of at least 12.
bool starts(const std::uint8_t* b, std::size_t n, std::string_view sig, std::size_t at = 0) {
  return n >= at + sig.size() && std::memcmp(b + at, sig.data(), sig.size()) == 0;
}

// Builds the number by shifts, so the result does not depend on the machine's byte order: 00 00 01
// 02 gives 258.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

Format sniff_format(const std::uint8_t* b, std::size_t n) {
  using namespace std::string_view_literals;
  n = std::min(n, kSignatureBytes);
  // The sv suffix keeps each literal's full length. Signatures with zero bytes, such as "II*\0",
  // are compared over all 4 bytes, where a plain C string would end at the zero.
  if (starts(b, n, "\x89PNG\r\n\x1a\n"sv)) return Format::Png;
  if (starts(b, n, "\xff\xd8\xff"sv)) return Format::Jpeg;
  if (starts(b, n, "GIF87a"sv) || starts(b, n, "GIF89a"sv)) return Format::Gif;
  if (starts(b, n, "RIFF"sv) && starts(b, n, "WEBP"sv, 8)) return Format::WebP;
  if (starts(b, n, "II*\0"sv) || starts(b, n, "MM\0*"sv)) return Format::Tiff;
  if (starts(b, n, "farbfeld"sv)) return Format::Farbfeld;
  if (starts(b, n, "#?RADIANCE"sv) || starts(b, n, "#?RGBE"sv)) return Format::Hdr;
  if (starts(b, n, "\x76\x2f\x31\x01"sv)) return Format::Exr;
  if (starts(b, n, "\0\0\1\0"sv)) return Format::Ico;
  if (starts(b, n, "ftyp"sv, 4)) return Format::Heif;
  if (starts(b, n, "BM"sv)) return Format::Bmp;
  if (n >= 2 && b[0] == 'P') {
    if (b[1] >= '1' && b[1] <= '6') return Format::Pnm;
    if (b[1] == 'F' || b[1] == 'f') return Format::Pnm;
    if (b[1] == '7') return Format::Pam;
  }
  return Format::Unknown;
}

Format format_from_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // The search covers only the last path component: "a.b/shot" has no extension, ".png" is a bare
  // name, and "a.b/shot.PNG" gives Png.
  if (dot == std::string_view::npos || dot == 0) return Format::Unknown;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  struct Entry {
    std::string_view ext;
    Format format;
  };
  static constexpr Entry table[] = {
      {"jpg", Format::Jpeg},    {"jpeg", Format::Jpeg}, {"jpe", Format::Jpeg},  {"jfif", Format::Jpeg},
      {"png", Format::Png},     {"gif", Format::Gif},   {"webp", Format::WebP}, {"tif", Format::Tiff},
      {"tiff", Format::Tiff},   {"bmp", Format::Bmp},   {"ico", Format::Ico},   {"tga", Format::Tga},
      {"hdr", Format::Hdr},     {"exr", Format::Exr},   {"pbm", Format::Pnm},   {"pgm", Format::Pnm},
      {"ppm", Format::Pnm},     {"pnm", Format::Pnm},   {"pfm", Format::Pnm},   {"pam", Format::Pam},
      {"ff", Format::Farbfeld}, {"heic", Format::Heif}, {"heif", Format::Heif}, {"avif", Format::Heif},
  };
  for (const auto& e : table) {
    if (e.ext == ext) return e.format;
  }
  return Format::Unknown;
}

std::string_view format_name(Format f) {
  switch (f) {
    case Format::Jpeg: return "JPEG";
    case Format::Png: return "PNG";
    case Format::Gif: return "GIF";
    case Format::WebP: return "WebP";
    case Format::Tiff: return "TIFF";
    case Format::Bmp: return "BMP";
    case Format::Ico: return "ICO";
    case Format::Tga: return "TGA";
    case Format::Hdr: return "Radiance HDR";
    case Format::Exr: return "OpenEXR";
    case Format::Pnm: return "PNM";
    case Format::Pam: return "PAM";
    case Format::Farbfeld: return "farbfeld";
    case Format::Heif: return "HEIF";
    default: return "unknown";
  }
}

Result<Size> read_farbfeld_header(const std::uint8_t* b, std::size_t n) {
  if (n < 16 || std::memcmp(b, "farbfeld", 8) != 0) return Result<Size>::failure("farbfeld: damaged header");
  const Size s{be32(b + 8), be32(b + 12)};
  if (s.width == 0 || s.height == 0) return Result<Size>::failure("farbfeld: empty image");
  return Result<Size>::success(s);
}

Result<Image> decode_farbfeld(std::FILE* file) {
  std::uint8_t head[16];
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  auto size = read_farbfeld_header(head, got);
  if (!size.ok()) return Result<Image>::failure(size.error);
  const auto [w, h] = *size.value;
  // At 8 bytes a pixel, 8192x8192 is exactly 512 MiB and passes; one more row is refused here,
  // before the resize. The saturating product keeps huge header sides from wrapping to a small
  // number.
  if (image_bytes(w, h, 8) > kMaxImageBytes) {
    return Result<Image>::failure(fmt::format("Image is too large: {}x{} needs more than 512 MiB", w, h));
  }
  Image img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::RGBA16;
  img.pixels.resize(std::size_t(w) * h * 8);
  // The header read left the file at byte 16, where the samples begin. Fewer bytes than the header
  // promises is an error, not a partial image.
  if (std::fread(img.pixels.data(), 1, img.pixels.size(), file) != img.pixels.size()) {
    return Result<Image>::failure("farbfeld: file is truncated");
  }
  // Converts in place: sample i is written over the same two bytes it is read from, after both
  // were read, so no later sample is disturbed. Bytes 12 34 become the native value 0x1234.
  auto* p = reinterpret_cast<std::uint16_t*>(img.pixels.data());
  const std::uint8_t* q = img.pixels.data();
  for (std::size_t i = 0, n = img.pixels.size() / 2; i < n; ++i) {
    p[i] = static_cast<std::uint16_t>((std::uint16_t(q[2 * i]) << 8) | q[2 * i + 1]);
  }
  return Result<Image>::success(std::move(img));
}

}  // namespace orvanta::image_util
