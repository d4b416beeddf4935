// Any bytes through the EXIF reader: no crash, no leak, no undefined behaviour, and every block
// it accepts survives a write and a second read unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "metadata/exif.h"

using namespace orvanta::metadata;

namespace {

bool has_floats(const std::vector<ExifField>& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const ExifField& f) {
    return std::holds_alternative<FloatValue>(f.value) || std::holds_alternative<DoubleValue>(f.value);
  });
}

std::vector<ExifField> normal(std::vector<ExifField> v) {
  std::stable_sort(v.begin(), v.end(), [](const ExifField& a, const ExifField& b) {
    return std::tie(a.ifd_index, a.tag_group, a.tag_number) < std::tie(b.ifd_index, b.tag_group, b.tag_number);
  });
  return v;
}

void round_trip(const std::vector<ExifField>& fields, bool little_endian) {
  ExifWriter w;
  std::vector<ExifField> kept;
  for (const auto& f : fields) {
    w.add(f);
    if (!ExifWriter::is_managed(f)) kept.push_back(f);
  }
  if (w.size() == 0) return;
  auto block = w.write(little_endian);
  if (!block.ok()) return;  // unknown types, over-size values
  auto again = parse_tiff_block(*block.value);
  if (!again.ok()) std::abort();  // the writer made a block its own reader rejects
  if (again.value->little_endian != little_endian) std::abort();
  if (!has_floats(kept) && normal(again.value->fields) != normal(kept)) std::abort();
  for (const auto& f : again.value->fields) (void)display_text(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto fields = read_exif_fields(bytes);
  if (!fields.fields.empty()) round_trip(fields.fields, fields.little_endian);
  // The same bytes as a bare TIFF block.
  auto block = parse_tiff_block(bytes);
  if (block.ok()) {
    (void)read_gps_coordinate(*block.value, tag::GPSLatitude, tag::GPSLatitudeRef);
    (void)read_tag_text(*block.value, tag::Make, TagGroup::Tiff);
    round_trip(block.value->fields, block.value->little_endian);
  }
  return 0;
}
