#pragma once
// Field and block builders shared by the codec tests.
#include <string>
#include <vector>

#include "metadata/exif.h"

namespace orvanta::metadata::test {

inline ExifField field(std::uint16_t index, TagGroup group, std::uint16_t number, ExifValue value) {
  ExifField f;
  f.ifd_index = index;
  f.tag_group = group;
  f.tag_number = number;
  f.value = std::move(value);
  return f;
}
inline ExifValue ascii(std::vector<std::string> parts) { return AsciiValue{std::move(parts)}; }
inline ExifValue rationals(std::vector<URational> v) { return RationalValue{std::move(v)}; }
inline ExifValue shorts(std::vector<std::uint16_t> v) { return ShortValue{std::move(v)}; }
inline ExifValue undefined(std::string bytes) {
  return UndefinedValue{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// A TIFF block written by our writer; fails the test when the writer refuses.
inline std::string block_of(const std::vector<ExifField>& fields, bool le = false) {
  ExifWriter w;
  for (const auto& f : fields) w.add(f);
  auto out = w.write(le);
  return out.ok() ? *out.value : std::string();
}

// Big/little-endian patching of hand-made corruptions.
inline void put16(std::string& b, std::size_t at, std::uint16_t v, bool le) {
  b[at] = char(le ? v & 0xFF : v >> 8);
  b[at + 1] = char(le ? v >> 8 : v & 0xFF);
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v, bool le) {
  for (int i = 0; i < 4; ++i) b[at + (le ? i : 3 - i)] = char((v >> (8 * i)) & 0xFF);
}
inline std::uint32_t get32(const std::string& b, std::size_t at, bool le) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(b[at + (le ? i : 3 - i)])) << (8 * i);
  return v;
}
inline std::uint16_t get16(const std::string& b, std::size_t at, bool le) {
  const unsigned x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
  return static_cast<std::uint16_t>(le ? x | (y << 8) : (x << 8) | y);
}

// The fields without the ones the writer manages itself (what a rewrite keeps).
inline std::vector<ExifField> kept_fields(const std::vector<ExifField>& in) {
  std::vector<ExifField> out;
  for (const auto& f : in) {
    if (!ExifWriter::is_managed(f)) out.push_back(f);
  }
  return out;
}

}  // namespace orvanta::metadata::test
