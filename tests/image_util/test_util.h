#pragma once
// Image files for the opener's tests: PNG written by hand (stored deflate blocks), JPEG
// through the opener's own encoder or libjpeg directly (grey, CMYK), headers that declare
// sizes their files do not hold, and the committed fixtures.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "image_util/image.h"
#include "image_util/jpeg_codec.h"
#include "support/jpeg_writer.h"
#include "support/photos.h"

namespace orvanta::image_util::testing {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) {
  return fs::path(ORVANTA_SOURCE_DIR) / "tests/image_util/fixtures" / name;
}

inline std::uint32_t crc32(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
inline void be32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline std::string png_chunk(const char* type, const std::string& data) {
  std::string out;
  be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  be32(out, crc32(body));
  return out;
}
// A zlib stream of stored blocks.
inline std::string zlib_stored(const std::string& raw) {
  std::string z = "\x78\x01";
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  be32(z, (b << 16) | a);
  return z;
}
// A PNG of 8-bit samples: colour type 0 grey, 2 RGB, 6 RGBA. `declared` overrides the size in
// the header (the pixel data then does not match it).
inline std::string make_png(std::uint32_t w, std::uint32_t h, int colour_type, std::uint8_t fill = 128,
                            std::uint32_t declared_w = 0, std::uint32_t declared_h = 0) {
  const int ch = colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4;
  std::string ihdr;
  be32(ihdr, declared_w ? declared_w : w);
  be32(ihdr, declared_h ? declared_h : h);
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(colour_type);
  ihdr += std::string("\0\0\0", 3);
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < w * ch; ++x) raw += static_cast<char>(fill + x + y);
  }
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", zlib_stored(raw)) +
         png_chunk("IEND", "");
}

inline Image gradient(std::uint32_t w, std::uint32_t h) {
  Image img;
  img.width = w;
  img.height = h;
  img.layout = PixelLayout::RGB8;
  img.pixels.resize(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.pixels[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      p[2] = 100;
    }
  return img;
}
// A real JPEG of w x h (a smooth gradient, so it stays small and quick).
inline std::string make_jpeg_of(std::uint32_t w, std::uint32_t h) { return *encode_jpeg_rgb8(gradient(w, h)); }

// A JPEG of `components` (1 grey, 4 CMYK) with every pixel `value`.
inline std::string make_jpeg_plain(int w, int h, int components, std::vector<std::uint8_t> value) {
  return orvanta::testing::encode_jpeg(w, h, components, 95, [&](int, unsigned char* row) {
    for (int x = 0; x < w; ++x) std::copy(value.begin(), value.end(), row + std::size_t(x) * value.size());
  });
}

// The JPEG with the frame header's size replaced.
inline std::string with_declared_size(std::string jpeg, std::uint16_t w, std::uint16_t h) {
  for (std::size_t i = 2; i + 9 < jpeg.size();) {
    const unsigned code = static_cast<unsigned char>(jpeg[i + 1]);
    const std::size_t len =
        (std::size_t(static_cast<unsigned char>(jpeg[i + 2])) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
    if (code == 0xC0 || code == 0xC2) {
      jpeg[i + 5] = static_cast<char>(h >> 8), jpeg[i + 6] = static_cast<char>(h & 0xFF);
      jpeg[i + 7] = static_cast<char>(w >> 8), jpeg[i + 8] = static_cast<char>(w & 0xFF);
      return jpeg;
    }
    i += 2 + len;
  }
  return jpeg;
}

inline void le16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
inline void le32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// A little-endian TIFF (grey, or RGB with spp 3) that declares w x h in one uncompressed strip
// but holds 16 bytes.
inline std::string tiff_declaring(std::uint32_t w, std::uint32_t h, std::uint16_t spp = 1) {
  std::string t = std::string("II*\0", 4);
  le32(t, 8);
  const std::uint16_t n = 9;
  le16(t, n);
  const std::uint32_t data = 8 + 2 + n * 12 + 4;
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    le16(t, tag);
    le16(t, type);
    le32(t, 1);
    if (type == 3) {
      le16(t, static_cast<std::uint16_t>(value));
      le16(t, 0);
    } else {
      le32(t, value);
    }
  };
  entry(256, 4, w);
  entry(257, 4, h);
  entry(258, 3, 8);
  entry(259, 3, 1);
  entry(262, 3, spp == 3 ? 2 : 1);
  entry(273, 4, data);
  entry(277, 3, spp);
  entry(278, 4, h);
  entry(279, 4, 16);
  le32(t, 0);
  return t + std::string(16, '\x40');
}
// A GIF whose screen and only frame declare w x h, with a few bytes of picture data.
inline std::string gif_declaring(std::uint16_t w, std::uint16_t h) {
  std::string g = "GIF89a";
  le16(g, w);
  le16(g, h);
  g += std::string("\x80\0\0", 3);  // a global table of two colours
  g += std::string("\0\0\0\xff\xff\xff", 6);
  g += '\x2c';
  le16(g, 0);
  le16(g, 0);
  le16(g, w);
  le16(g, h);
  g += '\0';
  g += std::string("\x02\x02\x44\x01\0", 5);  // LZW: minimum code size 2, one short block
  g += '\x3b';
  return g;
}

// The bytes of base64 text (no line breaks; '=' padding).
inline std::string base64_decode(const std::string& s) {
  auto val = [](char c) -> std::uint32_t {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : 63;
  };
  std::string out;
  for (std::size_t i = 0; i + 4 <= s.size(); i += 4) {
    const std::uint32_t v = (val(s[i]) << 18) | (val(s[i + 1]) << 12) | ((s[i + 2] == '=' ? 0 : val(s[i + 2])) << 6) |
                            (s[i + 3] == '=' ? 0 : val(s[i + 3]));
    out += static_cast<char>(v >> 16);
    if (s[i + 2] != '=') out += static_cast<char>((v >> 8) & 0xFF);
    if (s[i + 3] != '=') out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// The JPEG of a thumbnail's data URL ("data:image/jpeg;base64,...").
inline std::string jpeg_of_url(const std::string& url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  EXPECT_EQ(url.rfind(kPrefix, 0), 0u) << url.substr(0, 40);
  return base64_decode(url.substr(std::min(url.size(), kPrefix.size())));
}

// Pixel (x, y) channel c of an 8-bit image.
inline int px8(const Image& img, std::uint32_t x, std::uint32_t y, unsigned c) {
  return img.pixels[(std::size_t(y) * img.width + x) * img.channel_count() + c];
}

// An OpenEXR file as the format's documentation lays it out: one part, scan lines, no
// compression, channels B, G, R (sorted by name) of FLOAT (2) or HALF (1) samples, and A first
// when `alpha` is 0 or more (that value everywhere). `rgb` holds w * h RGB triples; values must be
// exact in half precision when half is asked for. `declared` overrides the data window's size
// (the offset table then has that many lines, no pixels).
inline std::uint16_t to_half(float v) {
  if (v == 0.0f) return 0;
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const int exp = int((bits >> 23) & 0xFF) - 127 + 15;
  return static_cast<std::uint16_t>(sign | (std::uint32_t(exp) << 10) | ((bits >> 13) & 0x3FFu));
}
inline std::string make_exr(std::uint32_t w, std::uint32_t h, const std::vector<float>& rgb, bool half = false,
                            std::uint32_t declared_w = 0, std::uint32_t declared_h = 0, float alpha = -1) {
  const std::uint32_t dw = declared_w ? declared_w : w, dh = declared_h ? declared_h : h;
  const int type = half ? 1 : 2;
  const unsigned bytes = half ? 2 : 4;
  auto attr = [](std::string& s, const char* name, const char* kind, const std::string& value) {
    s += name;
    s += '\0';
    s += kind;
    s += '\0';
    le32(s, static_cast<std::uint32_t>(value.size()));
    s += value;
  };
  auto f32 = [](std::string& s, float v) {
    std::uint32_t b = 0;
    std::memcpy(&b, &v, 4);
    le32(s, b);
  };
  const bool with_alpha = alpha >= 0;
  const unsigned count = with_alpha ? 4 : 3;
  std::string channels;
  for (const char* c : {"A", "B", "G", "R"}) {
    if (*c == 'A' && !with_alpha) continue;
    channels += c;
    channels += '\0';
    le32(channels, static_cast<std::uint32_t>(type));
    channels += std::string(4, '\0');  // pLinear, reserved
    le32(channels, 1);                 // x and y sampling
    le32(channels, 1);
  }
  channels += '\0';
  std::string window;
  for (std::uint32_t v : {0u, 0u, dw - 1, dh - 1}) le32(window, v);
  std::string aspect, centre, width;
  f32(aspect, 1.0f);
  f32(centre, 0.0f);
  f32(centre, 0.0f);
  f32(width, 1.0f);
  std::string e = std::string("\x76\x2f\x31\x01\x02\x00\x00\x00", 8);
  attr(e, "channels", "chlist", channels);
  attr(e, "compression", "compression", std::string(1, '\0'));
  attr(e, "dataWindow", "box2i", window);
  attr(e, "displayWindow", "box2i", window);
  attr(e, "lineOrder", "lineOrder", std::string(1, '\0'));
  attr(e, "pixelAspectRatio", "float", aspect);
  attr(e, "screenWindowCenter", "v2f", centre);
  attr(e, "screenWindowWidth", "float", width);
  e += '\0';
  // The offset table, then one block per line: y, byte count, the channels' samples in turn.
  const std::size_t line_bytes = std::size_t(w) * count * bytes;
  std::uint64_t at = e.size() + std::uint64_t(dh) * 8;
  for (std::uint32_t y = 0; y < dh; ++y) {
    le32(e, static_cast<std::uint32_t>(at & 0xFFFFFFFFu));
    le32(e, static_cast<std::uint32_t>(at >> 32));
    at += 8 + line_bytes;
  }
  if (declared_w || declared_h) return e;
  for (std::uint32_t y = 0; y < h; ++y) {
    le32(e, y);
    le32(e, static_cast<std::uint32_t>(line_bytes));
    for (int c : {3, 2, 1, 0}) {
      if (c == 3 && !with_alpha) continue;
      for (std::uint32_t x = 0; x < w; ++x) {
        const float v = c == 3 ? alpha : rgb[(std::size_t(y) * w + x) * 3 + c];
        if (half) {
          le16(e, to_half(v));
        } else {
          f32(e, v);
        }
      }
    }
  }
  return e;
}

}  // namespace orvanta::image_util::testing
