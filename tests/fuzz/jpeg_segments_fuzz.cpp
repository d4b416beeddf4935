// Any bytes through the JPEG segment walks and the field rewrite: no crash, no undefined
// behaviour, and a new EXIF segment that was placed is found again by the strict scan.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "metadata/jpeg_segments.h"

using namespace orvanta::metadata;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned flags = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  (void)has_exif_segment(bytes);
  const std::string segment = build_exif_segment(std::string("MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 14));
  auto replaced = replace_exif_segment(bytes, segment);
  if (replaced.ok() && !has_exif_segment(*replaced.value)) std::abort();
  (void)replace_exif_segment(bytes, std::nullopt);

  const orvanta::StripOptions options{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0, (flags & 8) != 0,
                                      (flags & 16) != 0};
  auto filtered = filter_jpeg_segments(bytes, options);
  if (filtered.ok() && filtered.value->size() > bytes.size()) std::abort();

  auto rewritten = rewrite_exif_fields(bytes, [&](std::vector<ExifField>& fields) {
    if (flags & 32) fields.clear();
    if (flags & 64) {
      ExifField f;
      f.tag_number = tag::DateTimeOriginal;
      f.tag_group = TagGroup::Exif;
      f.value = AsciiValue{{"2023:06:15 14:30:22"}};
      fields.push_back(f);
    }
  });
  if (rewritten.ok() && (flags & 64) && read_exif_fields(*rewritten.value).fields.empty()) std::abort();
  return 0;
}
