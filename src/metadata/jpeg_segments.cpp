#include "metadata/jpeg_segments.h"

#include <algorithm>

#include "util/paths.h"

namespace orvanta::metadata {
namespace {

constexpr std::string_view kExifSignature{"Exif\0\0", 6};
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kPhotoshopSignature{"Photoshop 3.0"};

std::uint8_t at(std::string_view d, std::size_t i) { return static_cast<std::uint8_t>(d[i]); }
std::size_t be16(std::string_view d, std::size_t i) { return (std::size_t(at(d, i)) << 8) | at(d, i + 1); }

// The answer of a head-and-tail writer as one value: the head, then the input's unchanged tail.
Result<std::string> joined(Status s, std::string& head, std::string_view jpeg, std::size_t tail_from) {
  if (!s.ok()) return Result<std::string>::failure(std::move(s.error));
  head.append(jpeg.substr(tail_from));
  return Result<std::string>::success(std::move(head));
}

bool starts_with(std::string_view body, std::string_view prefix) { return body.substr(0, prefix.size()) == prefix; }

// An application segment that carries a camera maker's or another program's metadata rather
// than anything a decoder needs: Canon's CIFF in APP0, Kodak's "Meta" in APP3, Olympus' and
// Agfa's "[picture info]" in APP12, FlashPix data in APP2 and the like. Kept are what rendering
// and the images after the main one need (JFIF and its extension in APP0, the ICC profile and
// the MPF index in APP2, Adobe's colour transform in APP14) and the segments other options
// govern (APP1, the home of EXIF and XMP; Photoshop resources in APP13).
bool is_vendor_metadata(std::uint8_t code, std::string_view body) {
  switch (code) {
    case 0xE0:
      return !starts_with(body, std::string_view("JFIF\0", 5)) && !starts_with(body, std::string_view("JFXX\0", 5));
    case 0xE1: return false;
    case 0xE2:
      return !starts_with(body, std::string_view("ICC_PROFILE\0", 12)) &&
             !starts_with(body, std::string_view("MPF\0", 4));
    case 0xED: return false;
    case 0xEE: return !starts_with(body, "Adobe");
    default: return code >= 0xE3 && code <= 0xEF;
  }
}

// An APP1 whose payload (from `payload`, `length` - 2 bytes) begins with the EXIF signature.
bool is_exif_payload(std::string_view d, std::size_t payload, std::size_t length) {
  return length >= 2 + kExifSignature.size() && d.substr(payload, kExifSignature.size()) == kExifSignature;
}

}  // namespace

Status ensure_jpg(std::string_view path) {
  const std::string ext = paths::lower_extension(path);
  if (ext == "jpg" || ext == "jpeg") return Status::success();
  return Status::failure("仅支持 JPG 格式");
}

bool is_jpeg(std::string_view d) { return d.size() >= 4 && at(d, 0) == 0xFF && at(d, 1) == 0xD8; }

bool has_exif_segment(std::string_view d) {
  const std::size_t n = d.size();
  if (n < 6) return false;
  std::size_t pos = 2;
  while (pos + 4 <= n) {
    if (at(d, pos) != 0xFF) return false;
    while (pos + 1 < n && at(d, pos + 1) == 0xFF) ++pos;
    if (pos + 1 >= n) return false;
    const std::uint8_t code = at(d, pos + 1);
    if (code == 0xD9 || code == 0xDA) return false;
    if (pos + 3 >= n) return false;
    const std::size_t length = be16(d, pos + 2);
    const std::size_t end = pos + 2 + length;
    if (end > n) return false;
    if (code == 0xE1 && is_exif_payload(d, pos + 4, length)) return true;
    if (length < 2) return false;
    pos = end;
  }
  return false;
}

std::string build_exif_segment(std::string_view tiff) {
  std::string seg;
  seg.reserve(tiff.size() + 10);
  const std::size_t length = 8 + tiff.size();
  seg += char(0xFF);
  seg += char(0xE1);
  seg += char((length >> 8) & 0xFF);
  seg += char(length & 0xFF);
  seg += kExifSignature;
  seg += tiff;
  return seg;
}

Status replace_exif_segment(std::string_view d, const std::optional<std::string>& segment, std::string& out,
                            std::size_t& tail_from) {
  const std::size_t n = d.size();
  out.clear();
  out.append(d.substr(0, std::min<std::size_t>(2, n)));
  bool inserted = false;
  auto insert = [&] {
    if (segment && !inserted) {
      out += *segment;
      inserted = true;
    }
  };
  std::size_t j = 2;
  tail_from = n;  // where the bytes copied unchanged to the end begin
  while (j < n) {
    if (at(d, j) != 0xFF) {
      tail_from = j;
      break;
    }
    std::size_t k = 0;
    while (j + k + 1 < n && at(d, j + k + 1) == 0xFF) ++k;
    const std::uint8_t code = j + k + 1 < n ? at(d, j + k + 1) : 0x00;  // a run to the end: stray
    if (code == 0x00 || code == 0xD8) {
      // Each 0xFF of the run is a stray byte, copied as it is. Taken in one step: walking it
      // byte by byte would count the rest of the run again each time.
      out.append(d.substr(j, k + 1));
      j += k + 1;
      continue;
    }
    if (code == 0xD9 || code == 0xDA) {
      insert();
      tail_from = j;
      break;
    }
    if (j + k + 4 > n) {
      tail_from = j;
      break;
    }
    const std::size_t length = be16(d, j + k + 2);
    if (length < 2) return Status::failure(kBadSegments);
    const std::size_t e = j + k + 2 + length;
    if (e > n) return Status::failure(kBadSegments);
    if (code != 0xE0) insert();
    if (!(code == 0xE1 && is_exif_payload(d, j + k + 4, length))) out.append(d.substr(j, e - j));
    j = e;
  }
  // A new segment that found no place would leave the file unchanged while the caller counts
  // it as rewritten.
  if (segment && !inserted) return Status::failure(kBadSegments);
  return Status::success();
}

Result<std::string> replace_exif_segment(std::string_view jpeg, const std::optional<std::string>& segment) {
  std::string out;
  std::size_t tail_from = 0;
  Status s = replace_exif_segment(jpeg, segment, out, tail_from);
  return joined(std::move(s), out, jpeg, tail_from);
}

Status filter_jpeg_segments(std::string_view d, const StripOptions& options, std::string& out, std::size_t& tail_from) {
  const std::size_t n = d.size();
  const bool dropping = options.exif || options.xmp || options.photoshop;
  out.clear();
  out.append(d.substr(0, std::min<std::size_t>(2, n)));
  std::size_t i = 2;
  tail_from = n;  // where the bytes copied unchanged to the end begin
  while (i < n) {
    if (at(d, i) != 0xFF) {
      // Stopped where a marker should stand: later segments were never looked at.
      if (dropping) return Status::failure(kBadSegments);
      tail_from = i;
      break;
    }
    std::size_t p = i;  // the last 0xFF before the code
    while (p + 1 < n && at(d, p + 1) == 0xFF) ++p;
    // A run to the end, or before 0x00 or 0xD8: each 0xFF is a stray byte, copied as it is, the
    // whole run in one step.
    if (p + 1 >= n || at(d, p + 1) == 0x00 || at(d, p + 1) == 0xD8) {
      out.append(d.substr(i, p + 1 - i));
      i = p + 1;
      continue;
    }
    const std::uint8_t code = at(d, p + 1);
    if (code == 0xD9 || code == 0xDA) {
      tail_from = i;
      break;
    }
    if (p + 3 >= n) {
      if (dropping) return Status::failure(kBadSegments);
      tail_from = i;
      break;
    }
    const std::size_t length = be16(d, p + 2);
    if (length < 2) return Status::failure(kBadSegments);
    const std::size_t e = p + 2 + length;
    if (e > n) return Status::failure(kBadSegments);
    const std::size_t payload = p + 4, payload_len = length - 2;
    const std::string_view body = d.substr(payload, payload_len);
    bool drop = false;
    if (code == 0xE1 && options.exif && is_exif_payload(d, payload, length)) drop = true;
    if (code == 0xE1 && options.xmp && payload_len >= kXmpSignature.size() &&
        body.substr(0, kXmpSignature.size()) == kXmpSignature) {
      drop = true;
    }
    if (code == 0xED && options.photoshop && payload_len >= kPhotoshopSignature.size() &&
        body.substr(0, kPhotoshopSignature.size()) == kPhotoshopSignature) {
      drop = true;
    }
    // Whoever removes EXIF or the camera's identity expects the vendors' own copies of owner,
    // serial number, camera and date to go as well.
    if ((options.exif || options.camera) && is_vendor_metadata(code, body)) drop = true;
    if (!drop) out.append(d.substr(i, e - i));
    i = e;
  }
  return Status::success();
}

Result<std::string> filter_jpeg_segments(std::string_view jpeg, const StripOptions& options) {
  std::string out;
  std::size_t tail_from = 0;
  Status s = filter_jpeg_segments(jpeg, options, out, tail_from);
  return joined(std::move(s), out, jpeg, tail_from);
}

Status rewrite_exif_fields(std::string_view jpeg, const FieldEdit& edit, std::string& out, std::size_t& tail_from) {
  if (!is_jpeg(jpeg)) return Status::failure(kNotJpeg);
  auto read = read_exif_fields(jpeg);
  if (read.fields.empty()) {
    if (has_exif_segment(jpeg)) return Status::failure(kUnreadableExif);
    read.little_endian = false;
  }
  // IFD1 describes its image through these pointers. When they are there but the image cannot
  // be carried over (not inside the block, or stored as strips), IFD1 goes as a whole rather
  // than stay behind claiming an image without its data.
  const bool ifd1_image = std::any_of(read.fields.begin(), read.fields.end(), [](const ExifField& f) {
    return f.ifd_index == 1 && f.tag_group == TagGroup::Tiff && ExifWriter::is_managed(f);
  });
  edit(read.fields);
  if (ifd1_image && read.thumbnail.empty()) {
    std::erase_if(read.fields, [](const ExifField& f) { return f.ifd_index == 1; });
  }
  ExifWriter writer;
  for (const auto& f : read.fields) writer.add(f);
  // Nothing left that a block would hold: the EXIF segment goes.
  if (writer.size() == 0) return replace_exif_segment(jpeg, std::nullopt, out, tail_from);
  // The thumbnail goes where its pointer is kept: an edit that drops IFD1 drops the image too.
  const bool thumbnail_kept = std::any_of(read.fields.begin(), read.fields.end(), [](const ExifField& f) {
    return f.ifd_index == 1 && f.tag_group == TagGroup::Tiff && f.tag_number == tag::JPEGInterchangeFormat;
  });
  if (thumbnail_kept) writer.set_thumbnail(std::move(read.thumbnail), read.thumbnail_offset);
  if (!read.after_maker_note.empty()) {
    writer.keep_after_maker_note(read.maker_note_end, std::move(read.after_maker_note));
  }
  // The size is known before anything is encoded: an oversized block is refused unbuilt.
  auto planned = writer.planned_size(read.little_endian);
  if (!planned.ok()) return Status::failure("生成EXIF数据失败: " + planned.error);
  if (*planned.value > kMaxTiffBlock) return Status::failure(kExifTooLarge);
  auto tiff = writer.write(read.little_endian);
  if (!tiff.ok()) return Status::failure("生成EXIF数据失败: " + tiff.error);
  if (tiff.value->size() > kMaxTiffBlock) return Status::failure(kExifTooLarge);
  return replace_exif_segment(jpeg, build_exif_segment(*tiff.value), out, tail_from);
}

Result<std::string> rewrite_exif_fields(std::string_view jpeg, const FieldEdit& edit) {
  std::string out;
  std::size_t tail_from = 0;
  Status s = rewrite_exif_fields(jpeg, edit, out, tail_from);
  return joined(std::move(s), out, jpeg, tail_from);
}

}  // namespace orvanta::metadata
