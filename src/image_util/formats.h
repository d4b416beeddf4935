#pragma once
// The image formats the opener knows: the signature table (first 16 bytes), the extension
// table, and our own reader of farbfeld, which no system library reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "image_util/image.h"
#include "image_util/resample.h"

namespace orvanta::image_util {

// Heif stands for the HEIF family (HEIC, HEIF, AVIF): recognised and refused.
enum class Format { Unknown, Jpeg, Png, Gif, WebP, Tiff, Bmp, Ico, Tga, Hdr, Exr, Pnm, Pam, Farbfeld, Heif };

// Signatures, looked for in the first bytes of a file (at most 16 are read):
//   PNG 89 50 4E 47 0D 0A 1A 0A | JPEG FF D8 FF | GIF "GIF87a" "GIF89a" | WebP "RIFF" ?? ?? ?? ?? "WEBP"
//   TIFF "II*\0" "MM\0*" | BMP "BM" | ICO 00 00 01 00 | Radiance "#?RADIANCE" "#?RGBE"
//   OpenEXR 76 2F 31 01 | PNM "P1".."P6", "PF", "Pf" | PAM "P7" | farbfeld "farbfeld"
//   HEIF family: "ftyp" at offset 4.  TGA has none.
inline constexpr std::size_t kSignatureBytes = 16;
Format sniff_format(const std::uint8_t* bytes, std::size_t n);

// Extensions (ASCII case-insensitive): jpg jpeg jpe jfif | png | gif | webp | tif tiff | bmp |
// ico | tga | hdr | exr | pbm pgm ppm pnm pfm | pam | ff | heic heif avif (refused).
// The extension is the text after the last "." of the last path component, unless that dot
// begins the name.
Format format_from_extension(std::string_view path);

std::string_view format_name(Format f);

// farbfeld: "farbfeld", width and height as big-endian 32-bit numbers, then RGBA with 16-bit
// big-endian samples, rows top to bottom.
Result<Size> read_farbfeld_header(const std::uint8_t* bytes, std::size_t n);
// Reads from the file's current position; the image comes out as RGBA16.
Result<Image> decode_farbfeld(std::FILE* file);

}  // namespace orvanta::image_util
