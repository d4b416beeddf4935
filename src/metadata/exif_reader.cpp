// The strict TIFF/IFD parser, the container probes and the display texts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <stdexcept>

#include "metadata/exif.h"

namespace orvanta::metadata {
namespace {

// The length is passed explicitly because a string_view built from the bare literal would stop at
// the first NUL and hold four characters instead of six.
constexpr std::string_view kExifSignature{"Exif\0\0", 6};
// An EXIF block found in a container we read piecewise is never larger than this; a bigger
// chunk or item is refused rather than loaded.
constexpr std::uint64_t kMaxContainerBlock = 64ull << 20;

// Builds the failure half of a Result: no value, and a text that callers hand on as the error.
template <class T>
Result<T> fail(std::string text) {
  return Result<T>{std::nullopt, std::move(text)};
}

// Bounds-checked big/little-endian reads over a block.
class Reader {
 public:
  Reader(std::string_view d, bool le) : d_(d), le_(le) {}
  std::uint64_t size() const { return d_.size(); }
  // Subtracts instead of adding so that huge values cannot wrap. With a 100-byte block, off = 90
  // and n = 10 passes and n = 11 fails; off = 101 fails in the first test, before the subtraction
  // could underflow.
  bool has(std::uint64_t off, std::uint64_t n) const { return off <= d_.size() && n <= d_.size() - off; }
  std::uint8_t u8(std::uint64_t off) const { return static_cast<std::uint8_t>(d_[off]); }
  std::uint16_t u16(std::uint64_t off) const {
    std::uint16_t a = u8(off), b = u8(off + 1);
    return le_ ? static_cast<std::uint16_t>(a | (b << 8)) : static_cast<std::uint16_t>((a << 8) | b);
  }
  std::uint32_t u32(std::uint64_t off) const {
    // The bytes are widened to 32 bits unsigned before shifting. As promoted ints, a top byte of
    // 0x80 or more shifted by 24 would not fit a signed int.
    std::uint32_t a = u8(off), b = u8(off + 1), c = u8(off + 2), e = u8(off + 3);
    return le_ ? (a | (b << 8) | (c << 16) | (e << 24)) : ((a << 24) | (b << 16) | (c << 8) | e);
  }
  std::uint64_t u64(std::uint64_t off) const {
    // Made of two u32 reads, each already in the block's byte order; what changes here is which
    // half comes first. Little-endian keeps the low half at off and the high half at off + 4.
    std::uint64_t hi = u32(le_ ? off + 4 : off), lo = u32(le_ ? off : off + 4);
    return (hi << 32) | lo;
  }
  std::string_view bytes(std::uint64_t off, std::uint64_t n) const { return d_.substr(off, n); }

 private:
  std::string_view d_;
  bool le_;
};

// Bytes per element for a TIFF type code. Zero marks a type this parser cannot decode; directory()
// then stores an UnknownValue and does not interpret the value field.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
  }
}

// Splits on NUL after dropping one terminator. "ab\0cd\0" gives "ab" and "cd", "ab" without a
// terminator still gives "ab", a lone NUL gives one empty string, and zero bytes give no strings.
// A second trailing NUL survives as an extra empty string.
std::vector<std::string> split_ascii(std::string_view raw) {
  std::vector<std::string> out;
  if (raw.empty()) return out;
  if (raw.back() == '\0') raw.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    auto nul = raw.find('\0', start);
    if (nul == std::string_view::npos) {
      out.emplace_back(raw.substr(start));
      break;
    }
    out.emplace_back(raw.substr(start, nul - start));
    start = nul + 1;
  }
  return out;
}

// Decodes count elements starting at block offset `at`. The caller must have checked the whole
// range and charged it to the budget, since this reserves room for count elements at once and
// reads without checks.
ExifValue decode_value(const Reader& r, std::uint16_t type, std::uint32_t count, std::uint64_t at) {
  // Shared loop for the numeric types: element i is read at at + i * size, so a SHORT array at 100
  // reads 100, 102, 104. The size given here has to agree with type_size(), which the caller used
  // for the range check.
  auto each = [&](auto& v, std::uint64_t size, auto get) {
    v.values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) v.values.push_back(get(at + i * size));
  };
  switch (type) {
    case 1: {
      ByteValue v;
      each(v, 1, [&](auto o) { return r.u8(o); });
      return v;
    }
    case 2: return AsciiValue{split_ascii(r.bytes(at, count))};
    case 3: {
      ShortValue v;
      each(v, 2, [&](auto o) { return r.u16(o); });
      return v;
    }
    case 4: {
      LongValue v;
      each(v, 4, [&](auto o) { return r.u32(o); });
      return v;
    }
    case 5: {
      RationalValue v;
      each(v, 8, [&](auto o) { return URational{r.u32(o), r.u32(o + 4)}; });
      return v;
    }
    case 6: {
      SByteValue v;
      each(v, 1, [&](auto o) { return static_cast<std::int8_t>(r.u8(o)); });
      return v;
    }
    case 7: {
      UndefinedValue v;
      each(v, 1, [&](auto o) { return r.u8(o); });
      return v;
    }
    case 8: {
      SShortValue v;
      each(v, 2, [&](auto o) { return static_cast<std::int16_t>(r.u16(o)); });
      return v;
    }
    case 9: {
      SLongValue v;
      each(v, 4, [&](auto o) { return static_cast<std::int32_t>(r.u32(o)); });
      return v;
    }
    case 10: {
      SRationalValue v;
      each(v, 8, [&](auto o) {
        return SRational{static_cast<std::int32_t>(r.u32(o)), static_cast<std::int32_t>(r.u32(o + 4))};
      });
      return v;
    }
    case 11: {
      FloatValue v;
      each(v, 4, [&](auto o) {
        std::uint32_t bits = r.u32(o);
        float f;
        // Copies the bit pattern, already put in host order by u32, into the float. A cast would
        // convert the integer's numeric value instead.
        std::memcpy(&f, &bits, 4);
        return f;
      });
      return v;
    }
    case 12: {
      DoubleValue v;
      each(v, 8, [&](auto o) {
        std::uint64_t bits = r.u64(o);
        double f;
        std::memcpy(&f, &bits, 8);
        return f;
      });
      return v;
    }
    // directory() does not get here, because it skips decoding for types whose size is zero.
    default: return UnknownValue{};
  }
}

// A byte range [begin, end) of a block that a directory or a value owns.
struct Extent {
  std::uint64_t begin, end;
};

// Walks the chain of image directories and the sub-directories hanging off each one, appending
// fields in that order. The visited offsets and the counters build up over the whole block and are
// not reset, so an instance is meant for one parse() call.
class TiffParser {
 public:
  // With `extents`, the byte ranges of every directory table and out-of-line value are added.
  explicit TiffParser(std::string_view block, bool le, std::vector<Extent>* extents = nullptr)
      : r_(block, le), budget_(kMaxDecodedFactor * static_cast<std::uint64_t>(block.size())), extents_(extents) {}

  // Follows the chain from first_ifd until a next offset of 0; a first offset of 0 is therefore a
  // success with no fields. On an error the text is returned and `out` keeps what was appended so
  // far, which parse_block discards.
  std::optional<std::string> parse(std::uint32_t first_ifd, std::vector<ExifField>& out) {
    std::uint64_t offset = first_ifd;
    for (std::uint32_t index = 0; offset != 0; ++index) {
      // The index is stored as 16 bits in each field, so an image past 65535 would wrap round and
      // pass for image 0.
      if (index > 0xFFFF) return "too many images in the IFD chain";
      std::uint64_t next = 0;
      if (auto e = directory(offset, static_cast<std::uint16_t>(index), TagGroup::Tiff, out, &next)) return e;
      offset = next;
    }
    return std::nullopt;
  }

 private:
  // A pointer seen while reading a table. It is kept until the table is done, so that a
  // directory's own fields come before those of its sub-directories.
  struct SubDir {
    TagGroup group;
    std::uint32_t offset;
  };

  // One directory and, after it, the sub-directories it points to. `next` receives the
  // offset of the next image's directory (only the main chain follows it).
  std::optional<std::string> directory(std::uint64_t offset, std::uint16_t index, TagGroup group,
                                       std::vector<ExifField>& out, std::uint64_t* next) {
    if (++directories_ > 0x10000) return "too many directories";
    // An offset may be used once in the whole block, by the main chain or by a pointer. This ends
    // cycles, and it also refuses two pointers that share one directory.
    if (!visited_.insert(offset).second) return "IFD loop at offset " + std::to_string(offset);
    if (!r_.has(offset, 2)) return "IFD offset " + std::to_string(offset) + " beyond the block";
    const std::uint64_t count = r_.u16(offset);
    const std::uint64_t table = offset + 2;
    // Each entry takes 12 bytes: tag, type, count and a 4-byte value field. With 10 entries the
    // table needs 120 bytes, plus 4 for the next offset when the main chain asks for it. The loop
    // below reads entries without further checks because of this test.
    if (!r_.has(table, count * 12 + (next ? 4 : 0))) {
      return "IFD at offset " + std::to_string(offset) + " with " + std::to_string(count) +
             " entries runs past the block";
    }
    // The four bytes of the next offset are counted as owned for sub-directories too, although the
    // test above did not ask for them there. Such a range can thus end up to four bytes past the
    // block, and find_carried_data clips it.
    if (extents_) extents_->push_back({offset, table + count * 12 + 4});
    std::vector<SubDir> subs;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t e = table + i * 12;
      const std::uint16_t number = r_.u16(e);
      const std::uint16_t type = r_.u16(e + 2);
      const std::uint32_t n = r_.u32(e + 4);
      const std::uint64_t size = type_size(type);
      // Pointers are consumed here and do not appear among the fields. A caller that looks for one
      // of these tags in the result finds the sub-directory's fields instead.
      if (auto sub = sub_directory(group, number)) {
        // Type 13 is TIFF's IFD type. It is accepted for pointers alone; on another tag
        // type_size() gives 0 and the entry becomes an UnknownValue.
        if (!((type == 4 || type == 13) && n == 1)) {
          return "sub-directory pointer " + std::to_string(number) + " is not one LONG";
        }
        subs.push_back({*sub, r_.u32(e + 8)});
        continue;
      }
      ExifField f;
      f.tag_number = number;
      f.tag_group = group;
      f.ifd_index = index;
      // Values of up to four bytes sit in the entry itself, so `at` starts at its value field. Two
      // SHORTs (4 bytes) stay inline; three (6 bytes) turn the field into an offset.
      std::uint64_t at = e + 8;
      if (size == 0) {
        // The raw type, the count and the block offset of the value field are kept. No bounds
        // check is needed, as nothing is read through the field.
        f.value = UnknownValue{type, n, static_cast<std::uint32_t>(e + 8)};
      } else {
        const std::uint64_t bytes = size * n;  // at most 8 * (2^32 - 1): no overflow in 64 bits
        if (bytes > 4) {
          at = r_.u32(e + 8);
          if (!r_.has(at, bytes)) {
            return "value of tag " + std::to_string(number) + " (" + std::to_string(bytes) + " bytes at offset " +
                   std::to_string(at) + ") runs past the block";
          }
          f.source_offset = static_cast<std::uint32_t>(at);
          // The sum cannot wrap: has() has just limited bytes to the block size, and the total is
          // compared with the budget for each entry.
          decoded_ += bytes;
          if (extents_) extents_->push_back({at, at + bytes});
        }
      }
      // Checked before the value is decoded: entries that all point at the same bytes must not
      // make a small block cost gigabytes.
      decoded_ += kDecodedEntryCost;
      if (++entries_ > kMaxDecodedEntries) return "too many entries in the block";
      if (decoded_ > budget_) {
        return "values add up to more than " + std::to_string(kMaxDecodedFactor) + " times the block";
      }
      if (size != 0) f.value = decode_value(r_, type, n, at);
      out.push_back(std::move(f));
    }
    // Read before the sub-directories are parsed, but parse() follows it after they are done. The
    // field order is thus image 0, its sub-directories, image 1, and so on.
    if (next) *next = r_.u32(table + count * 12);
    for (const auto& s : subs) {
      // Sub-directories inherit the image index of their parent and pass no `next`. The recursion
      // goes at most three levels deep, Tiff to Exif to Interop, since sub_directory() knows no
      // pointers below Interop.
      if (auto e = directory(s.offset, index, s.group, out, nullptr)) return e;
    }
    return std::nullopt;
  }

  // Recognises a pointer by its parent group as well as its number, so the same number in another
  // group is treated as an ordinary field.
  static std::optional<TagGroup> sub_directory(TagGroup parent, std::uint16_t number) {
    if (parent == TagGroup::Tiff && number == tag::ExifIFDPointer) return TagGroup::Exif;
    if (parent == TagGroup::Tiff && number == tag::GPSInfoIFDPointer) return TagGroup::Gps;
    if (parent == TagGroup::Exif && number == tag::InteropIFDPointer) return TagGroup::Interop;
    return std::nullopt;
  }

  Reader r_;
  std::set<std::uint64_t> visited_;
  int directories_ = 0;
  // Ceiling for decoded_, proportional to the block size. decoded_ collects the bytes of
  // out-of-line values plus a fixed cost per entry, so many tiny inline entries use it up as well.
  const std::uint64_t budget_;
  std::vector<Extent>* extents_;
  std::uint64_t decoded_ = 0;
  std::uint64_t entries_ = 0;
};

// ---- containers ----

std::uint32_t be32(std::string_view s, std::size_t off) {
  return (std::uint32_t(std::uint8_t(s[off])) << 24) | (std::uint32_t(std::uint8_t(s[off + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[off + 2])) << 8) | std::uint32_t(std::uint8_t(s[off + 3]));
}
std::uint32_t le32(std::string_view s, std::size_t off) {
  return std::uint32_t(std::uint8_t(s[off])) | (std::uint32_t(std::uint8_t(s[off + 1])) << 8) |
         (std::uint32_t(std::uint8_t(s[off + 2])) << 16) | (std::uint32_t(std::uint8_t(s[off + 3])) << 24);
}
// Big-endian number of n bytes, for fields whose width is given by the file. With n = 0 nothing is
// read and the result is 0, which heif_block_from_meta uses for absent iloc fields.
std::uint64_t be_n(std::string_view s, std::size_t off, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | std::uint8_t(s[off + i]);
  return v;
}

// A payload that carries the JPEG signature in front of the TIFF header loses it.
std::string drop_signature(std::string block) {
  if (block.size() >= 6 && std::string_view(block).substr(0, 6) == kExifSignature) block.erase(0, 6);
  return block;
}

// Steps from marker to marker, starting behind the two-byte start marker, until an APP1 segment
// with the EXIF signature turns up. An APP1 segment with other content, such as XMP, is skipped
// like the rest.
Result<std::string> jpeg_block(const ByteSource& src) {
  const std::uint64_t size = src.size();
  std::uint64_t pos = 2;
  std::string buf;
  for (;;) {
    if (!src.read(pos, 2, buf)) return fail<std::string>("no EXIF segment in the JPEG");
    if (std::uint8_t(buf[0]) != 0xFF) return fail<std::string>("invalid JPEG marker at offset " + std::to_string(pos));
    std::uint8_t code = std::uint8_t(buf[1]);
    ++pos;
    while (code == 0xFF) {  // fill bytes
      ++pos;
      if (!src.read(pos, 1, buf)) return fail<std::string>("no EXIF segment in the JPEG");
      code = std::uint8_t(buf[0]);
    }
    // pos is at the code byte.
    if (code == 0xD9 || code == 0xDA) return fail<std::string>("no EXIF segment in the JPEG");
    if (code == 0x00 || code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) {
      pos += 1;  // no length follows
      continue;
    }
    if (!src.read(pos + 1, 2, buf)) return fail<std::string>("JPEG segment cut off");
    const std::uint64_t length = (std::uint64_t(std::uint8_t(buf[0])) << 8) | std::uint8_t(buf[1]);
    // The length counts its own two bytes. A smaller value would put the next position inside the
    // length field.
    if (length < 2) return fail<std::string>("invalid JPEG segment length");
    // Example with a segment at offset 2 and length 16: pos is 3 at the code byte, the length lies
    // at 4, the payload begins at 6, and the next marker is at 3 + 1 + 16 = 20.
    const std::uint64_t payload = pos + 3;
    const std::uint64_t end = pos + 1 + length;
    // 8 is the two length bytes plus the six of the signature. What remains, length - 8 bytes, is
    // the TIFF block, returned without the signature.
    if (code == 0xE1 && length >= 8 && src.read(payload, 6, buf) && buf == kExifSignature) {
      if (end > size || !src.read(payload + 6, length - 8, buf)) return fail<std::string>("EXIF segment cut off");
      return Result<std::string>{buf, {}};
    }
    pos = end;
  }
}

// Walks the chunks after the 8-byte PNG signature and stops at IEND or when a chunk header cannot
// be read. Checksums are not verified.
Result<std::string> png_block(const ByteSource& src) {
  std::uint64_t pos = 8;
  std::string head;
  while (src.read(pos, 8, head)) {
    const std::uint64_t length = be32(head, 0);
    const std::string_view type = std::string_view(head).substr(4, 4);
    if (type == "eXIf") {
      if (length > kMaxContainerBlock) return fail<std::string>("eXIf chunk too large");
      std::string block;
      if (!src.read(pos + 8, length, block)) return fail<std::string>("eXIf chunk cut off");
      return Result<std::string>{drop_signature(std::move(block)), {}};
    }
    if (type == "IEND") break;
    // 12 covers the length, type and checksum fields around the data. An IHDR chunk at 8 with 13
    // data bytes leads to 8 + 12 + 13 = 33.
    pos += 12 + length;
  }
  return fail<std::string>("no eXIf chunk in the PNG");
}

// Like png_block, but for RIFF chunks behind the 12-byte RIFF/WEBP header: the type comes first
// and the length is little-endian.
Result<std::string> webp_block(const ByteSource& src) {
  std::uint64_t pos = 12;
  std::string head;
  while (src.read(pos, 8, head)) {
    const std::uint64_t length = le32(head, 4);
    if (std::string_view(head).substr(0, 4) == "EXIF") {
      if (length > kMaxContainerBlock) return fail<std::string>("EXIF chunk too large");
      std::string block;
      if (!src.read(pos + 8, length, block)) return fail<std::string>("EXIF chunk cut off");
      return Result<std::string>{drop_signature(std::move(block)), {}};
    }
    // RIFF pads odd payloads to an even size without counting the pad byte. A length of 5 advances
    // by 8 + 5 + 1 = 14.
    pos += 8 + length + (length & 1);
  }
  return fail<std::string>("no EXIF chunk in the WebP");
}

// ISO base media boxes inside a buffer.
struct Box {
  std::string_view type;
  std::string_view body;  // after the header
};
// Splits `data` into boxes; false on a box that runs past the data.
bool split_boxes(std::string_view data, std::vector<Box>& out) {
  std::size_t pos = 0;
  while (pos + 8 <= data.size()) {
    std::uint64_t size = be32(data, pos);
    std::size_t header = 8;
    // A 32-bit size of 1 announces a 64-bit size behind the type; 0 means the box reaches to the
    // end of the data.
    if (size == 1) {
      if (pos + 16 > data.size()) return false;
      size = be_n(data, pos + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - pos;
    }
    // Requiring at least the header size keeps the body length from underflowing and makes each
    // step advance. Fewer than eight bytes left over at the end are ignored, not treated as
    // damage.
    if (size < header || size > data.size() - pos) return false;
    out.push_back({data.substr(pos + 4, 4), data.substr(pos + header, size - header)});
    pos += size;
  }
  return true;
}

// Works in two steps: iinf gives the id of the item whose type is "Exif", then iloc says where the
// bytes of that id lie, in the file or in the idat box. The boxes are collected first because
// their order within meta is not relied upon.
Result<std::string> heif_block_from_meta(const ByteSource& src, std::string_view meta) {
  if (meta.size() < 4) return fail<std::string>("HEIF meta box too short");
  std::vector<Box> boxes;
  if (!split_boxes(meta.substr(4), boxes)) return fail<std::string>("HEIF meta box damaged");
  std::optional<std::uint32_t> exif_id;
  std::string_view iloc, idat;
  for (const auto& b : boxes) {
    if (b.type == "iloc") iloc = b.body;
    if (b.type == "idat") idat = b.body;
    if (b.type != "iinf" || b.body.size() < 6) continue;
    const unsigned version = std::uint8_t(b.body[0]);
    // Version and flags take four bytes; the entry count after them has two bytes in version 0 and
    // four otherwise. The count itself is not used, as splitting the rest into boxes finds the
    // entries.
    const std::size_t skip = version == 0 ? 6 : 8;
    if (b.body.size() < skip) return fail<std::string>("HEIF iinf box damaged");
    std::vector<Box> entries;
    if (!split_boxes(b.body.substr(skip), entries)) return fail<std::string>("HEIF iinf box damaged");
    for (const auto& e : entries) {
      if (e.type != "infe" || e.body.size() < 4) continue;
      const unsigned v = std::uint8_t(e.body[0]);
      // Entries below version 2 have no four-character item type to compare.
      if (v < 2) continue;
      const std::size_t id_size = v == 2 ? 2 : 4;
      // Four bytes of version and flags, the id, a two-byte protection index, then the type. For
      // version 2 the type is at offset 8 and 12 bytes are needed; with the 4-byte id it is at 10
      // and 14 are needed. If several Exif items exist, the first id is kept.
      if (e.body.size() < 4 + id_size + 2 + 4) continue;
      const std::uint32_t id = static_cast<std::uint32_t>(be_n(e.body, 4, id_size));
      if (e.body.substr(4 + id_size + 2, 4) == "Exif" && !exif_id) exif_id = id;
    }
  }
  if (!exif_id) return fail<std::string>("no Exif item in the HEIF");
  if (iloc.size() < 8) return fail<std::string>("HEIF iloc box missing");
  const unsigned version = std::uint8_t(iloc[0]);
  // Each half byte is a field width in bytes. 0x44 means 4-byte offsets and 4-byte lengths; a
  // width of 0 means the field is absent and take() returns 0 for it.
  const unsigned offset_size = std::uint8_t(iloc[4]) >> 4, length_size = std::uint8_t(iloc[4]) & 15;
  const unsigned base_size = std::uint8_t(iloc[5]) >> 4, index_size = version >= 1 ? (std::uint8_t(iloc[5]) & 15) : 0;
  std::size_t p = 6;
  auto need = [&](std::size_t n) { return p + n <= iloc.size(); };
  // Reads and advances without a check, so a need() covering the same bytes has to come first.
  auto take = [&](std::size_t n) {
    auto v = be_n(iloc, p, n);
    p += n;
    return v;
  };
  const std::size_t count_size = version < 2 ? 2 : 4;
  if (!need(count_size)) return fail<std::string>("HEIF iloc box damaged");
  const std::uint64_t items = take(count_size);
  for (std::uint64_t i = 0; i < items; ++i) {
    const std::size_t id_size = version < 2 ? 2 : 4;
    if (!need(id_size + (version >= 1 ? 2 : 0) + 2 + base_size + 2)) return fail<std::string>("HEIF iloc box damaged");
    const std::uint64_t id = take(id_size);
    unsigned method = 0;
    if (version >= 1) method = static_cast<unsigned>(take(2) & 15);
    take(2);  // data reference index
    const std::uint64_t base = take(base_size);
    const std::uint64_t extents = take(2);
    std::string item;
    for (std::uint64_t x = 0; x < extents; ++x) {
      if (!need(index_size + offset_size + length_size)) return fail<std::string>("HEIF iloc box damaged");
      // The fields are read in their stored order before the id is compared. Entries vary in
      // length, so those of other items must be consumed too, or p would not reach the next item.
      take(index_size);
      const std::uint64_t off = take(offset_size), len = take(length_size);
      if (id != *exif_id) continue;
      // len is tested by itself first, so the sum in the second test cannot wrap. The limit
      // applies to the joined item and not just to a single extent.
      if (len > kMaxContainerBlock || item.size() + len > kMaxContainerBlock)
        return fail<std::string>("HEIF Exif item too large");
      std::string part;
      // Method 0 counts offsets from the start of the file, method 1 from the start of the idat
      // body. The extents are appended in the order listed.
      if (method == 0) {
        if (base > UINT64_MAX - off || !src.read(base + off, static_cast<std::size_t>(len), part)) {
          return fail<std::string>("HEIF Exif item cut off");
        }
      } else if (method == 1) {
        // Each test makes the subtraction in the next one valid. With an idat of 100 bytes, base
        // 40 and off 30, a len of 30 fits and 31 does not.
        if (base > idat.size() || off > idat.size() - base || len > idat.size() - base - off) {
          return fail<std::string>("HEIF Exif item cut off");
        }
        part = std::string(idat.substr(base + off, len));
      } else {
        return fail<std::string>("HEIF Exif item construction not supported");
      }
      item += part;
    }
    if (id != *exif_id) continue;
    // The item begins with the offset of the TIFF header after these four bytes.
    if (item.size() < 4) return fail<std::string>("HEIF Exif item too short");
    // The offset counts from behind its own four bytes. With a value of 6, for a signature in
    // front of the header, the block starts at 4 + 6 = 10.
    const std::uint64_t header = be32(item, 0);
    if (header > item.size() - 4) return fail<std::string>("HEIF Exif item damaged");
    return Result<std::string>{item.substr(4 + header), {}};
  }
  return fail<std::string>("HEIF Exif item has no location");
}

// Walks the top-level boxes by reading just their headers and loads the first meta box into
// memory. That buffer stays alive during the call below, which works on views into it.
Result<std::string> heif_block(const ByteSource& src) {
  std::uint64_t pos = 0;
  std::string head;
  while (src.read(pos, 8, head)) {
    std::uint64_t size = be32(head, 0);
    std::uint64_t header = 8;
    if (size == 1) {
      std::string big;
      if (!src.read(pos + 8, 8, big)) break;
      size = be_n(big, 0, 8);
      header = 16;
    } else if (size == 0) {
      size = src.size() - pos;
    }
    // A size below the header would leave the position standing or move it into the header just
    // read.
    if (size < header) return fail<std::string>("HEIF box damaged");
    if (std::string_view(head).substr(4, 4) == "meta") {
      if (size > kMaxContainerBlock) return fail<std::string>("HEIF meta box too large");
      std::string meta;
      if (!src.read(pos + header, size - header, meta)) return fail<std::string>("HEIF meta box cut off");
      return heif_block_from_meta(src, meta);
    }
    // A 64-bit size comes straight from the file. If the sum wrapped, the walk could jump back to
    // an earlier box and go on without end.
    if (size > UINT64_MAX - pos) break;
    pos += size;
  }
  return fail<std::string>("no meta box in the HEIF");
}

// Accepts a file whose ftyp box names mif1 or msf1 as its major brand or among the compatible
// ones.
bool is_heif(const ByteSource& src) {
  std::string head;
  if (!src.read(0, 8, head) || std::string_view(head).substr(4, 4) != "ftyp") return false;
  std::uint64_t size = be32(head, 0);
  // Brands past the first 4096 bytes are not looked at, which bounds the read. Sizes 0 and 1,
  // special elsewhere, fall under the minimum of 16 here and give false.
  size = std::min<std::uint64_t>(size, 4096);
  std::string box;
  if (size < 16 || !src.read(0, static_cast<std::size_t>(size), box)) return false;
  // major brand at 8, minor version at 12, compatible brands from 16
  auto brand_ok = [](std::string_view b) { return b == "mif1" || b == "msf1"; };
  if (brand_ok(std::string_view(box).substr(8, 4))) return true;
  for (std::size_t p = 16; p + 4 <= box.size(); p += 4) {
    if (brand_ok(std::string_view(box).substr(p, 4))) return true;
  }
  return false;
}

// ---- display texts ----

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Puts each string in double quotes, joined by ", ". Quotes and backslashes get a backslash, and
// bytes outside printable ASCII become hex escapes, so byte 0xE9 shows as \xe9.
std::string quote_ascii(const std::vector<std::string>& parts) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char ch : parts[i]) {
      // Without the unsigned type a byte above 0x7F could be negative, and c >> 4 would index
      // before the hex table.
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c >= 0x20 && c <= 0x7E) {
        out += ch;
      } else {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    out += '"';
  }
  return out;
}

// Turns "2021:03:04 05:06:07" into "2021-03-04 05:06:07", and a blanked-out date into "unknown".
// Positions are checked for digits but not for calendar ranges. Without a match it returns
// nothing, and display_text falls back to the quoted form.
std::optional<std::string> date_text(const std::string& s) {
  // Reads up to s[16], so the length must be tested before it is called; both uses sit behind a
  // check for 19 characters.
  auto colons = [&] { return s[4] == ':' && s[7] == ':' && s[13] == ':' && s[16] == ':'; };
  if (s.size() == 19) {
    bool blank = true;
    for (std::size_t i = 0; i < 19; ++i) {
      const bool colon_slot = i == 4 || i == 7 || i == 13 || i == 16;
      if (!(s[i] == ' ' || (colon_slot && s[i] == ':'))) blank = false;
    }
    // Either 19 spaces, or spaces with the four colons in place.
    if (blank) {
      // Spaces with just some of the colons in place are blank but fit neither form. They fall
      // through to the test below, which fails on the missing colons.
      const bool all_spaces = std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
      if (all_spaces || colons()) return std::string("unknown");
    }
  }
  if (s.size() >= 19 && colons() && s[10] == ' ') {
    for (std::size_t i = 0; i < 19; ++i) {
      if (i == 4 || i == 7 || i == 10 || i == 13 || i == 16) continue;
      if (!is_digit(s[i])) return std::nullopt;
    }
    // Text after the nineteenth character is dropped.
    std::string out = s.substr(0, 19);
    out[4] = '-';
    out[7] = '-';
    return out;
  }
  return std::nullopt;
}

template <class V>
std::string join_numbers(const V& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    // to_string promotes 8-bit values to int, so a byte of 65 prints as 65 and not as the letter
    // A.
    out += std::to_string(values[i]);
  }
  return out;
}

}  // namespace

std::uint16_t type_code(const ExifValue& v) {
  if (auto u = std::get_if<UnknownValue>(&v)) return u->type_code;
  // Depends on the variant listing its alternatives in the order of the TIFF type codes, beginning
  // with code 1 at index 0. Reordering them would change the codes reported here. UnknownValue is
  // handled first because its code is stored, not implied by its place.
  return static_cast<std::uint16_t>(v.index() + 1);
}

// Linear search in parse order; if a directory repeats a tag, the first entry wins. The pointer
// refers into `fields` and ends with changes to that vector.
const ExifField* ExifBlock::find(std::uint16_t ifd_index, TagGroup group, std::uint16_t number) const {
  for (const auto& f : fields) {
    if (f.ifd_index == ifd_index && f.tag_group == group && f.tag_number == number) return &f;
  }
  return nullptr;
}

bool MemorySource::read(std::uint64_t offset, std::size_t n, std::string& out) const {
  // Same subtractive form as Reader::has, so a large n cannot wrap. On failure `out` is left as it
  // was.
  if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
  out = std::string(bytes_.substr(static_cast<std::size_t>(offset), n));
  return true;
}

namespace {

// Checks the 8-byte header: byte order, the number 42 in that order, and the offset of the first
// directory. One error anywhere fails the whole block, and fields already parsed are dropped.
// `extents` may be null when the caller has no use for the owned ranges.
Result<ExifBlock> parse_block(std::string_view block, std::vector<Extent>* extents) {
  if (block.size() < 8) return fail<ExifBlock>("TIFF header too short");
  bool le;
  // The explicit length keeps the NUL in the comparison.
  if (block.substr(0, 4) == std::string_view("II\x2A\0", 4)) {
    le = true;
  } else if (block.substr(0, 4) == std::string_view("MM\0\x2A", 4)) {
    le = false;
  } else {
    return fail<ExifBlock>("invalid TIFF header");
  }
  Reader r(block, le);
  ExifBlock out;
  out.little_endian = le;
  TiffParser parser(block, le, extents);
  if (auto e = parser.parse(r.u32(4), out.fields)) return fail<ExifBlock>(*e);
  return Result<ExifBlock>{std::move(out), {}};
}

// Thumbnail offset and length may be stored as LONG or SHORT. A missing field, another type or a
// count other than one gives no number.
std::optional<std::uint64_t> single_number(const ExifField* f) {
  if (!f) return std::nullopt;
  if (const auto* l = std::get_if<LongValue>(&f->value); l && l->values.size() == 1) return l->values[0];
  if (const auto* s = std::get_if<ShortValue>(&f->value); s && s->values.size() == 1) return s->values[0];
  return std::nullopt;
}

// IFD1's JPEG thumbnail, and what a MakerNote may address beyond its own count: the bytes from
// the end of its value up to the last byte of the block that no directory, value or thumbnail
// owns. Vendors put sub-directories and preview images there (after the thumbnail, too). The
// owned ranges inside are zeroed: they are written anew elsewhere, and old values must not
// survive as orphans (a stripped GPS position, for one).
void find_carried_data(std::string_view block, const ExifBlock& parsed, std::vector<Extent>& owned, ExifFields& out) {
  const auto offset = single_number(parsed.find(1, TagGroup::Tiff, tag::JPEGInterchangeFormat));
  const auto length = single_number(parsed.find(1, TagGroup::Tiff, tag::JPEGInterchangeFormatLength));
  // A thumbnail reaching past the block is left out without an error; the parsed fields stay
  // usable.
  if (offset && length && *length > 0 && *offset <= block.size() && *length <= block.size() - *offset) {
    out.thumbnail = std::string(block.substr(*offset, *length));
    out.thumbnail_offset = static_cast<std::uint32_t>(*offset);
    // Added before the MakerNote search below, so that the thumbnail's bytes count as owned and
    // are not carried a second time.
    owned.push_back({*offset, *offset + *length});
  }
  const ExifField* note = parsed.find(0, TagGroup::Exif, tag::MakerNote);
  // A note stored out of line has its offset here. Offsets below 8 would lie in the TIFF header.
  if (!note || note->source_offset < 8) return;
  const auto* bytes = std::get_if<UndefinedValue>(&note->value);
  // Up to four bytes are stored inside the entry, so no data region follows the value.
  if (!bytes || bytes->values.size() <= 4) return;
  const std::uint64_t begin = note->source_offset, end = begin + bytes->values.size();
  std::vector<Extent> others;
  for (const auto& x : owned) {
    if (x.begin == begin && x.end == end) continue;  // the MakerNote itself
    if (x.begin < end && x.end > end) return;        // something else runs across its end
    // Ranges that end at or before the note's end do not matter. Those kept begin at or after
    // `end`, since the line above has returned for one that crosses it; the subtractions of `end`
    // below therefore cannot underflow.
    if (x.end > end) others.push_back(x);
  }
  // The owned ranges after the MakerNote, merged; the kept bytes end where the last free run does.
  std::sort(others.begin(), others.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  std::vector<Extent> merged;
  for (const auto& x : others) {
    if (!merged.empty() && x.begin <= merged.back().end) {
      // The larger end is taken because a range can lie inside the previous one: 400..600 followed
      // by 450..500 must stay 400..600. Touching ranges are joined as well.
      merged.back().end = std::max(merged.back().end, x.end);
    } else {
      merged.push_back(x);
    }
  }
  std::uint64_t stop = block.size();
  // With the note ending at 300 in a 1000-byte block, an owned range 400..600 leaves stop at 1000
  // and 700 bytes are kept. A range 400..1000 moves stop back to 400, leaving 100. One step back
  // suffices, since merged ranges have a gap between them.
  if (!merged.empty() && merged.back().end >= stop) stop = merged.back().begin;
  if (stop <= end) return;
  std::string kept(block.substr(end, stop - end));
  for (const auto& x : merged) {
    // Skips the last range when stop was moved back to its beginning. In the first example above,
    // 400..600 becomes positions 100 to 299 of `kept`, which are zeroed so that the bytes behind
    // them keep their distance from the note.
    if (x.begin >= stop) break;
    std::fill(kept.begin() + static_cast<std::ptrdiff_t>(x.begin - end),
              kept.begin() + static_cast<std::ptrdiff_t>(std::min(x.end, stop) - end), '\0');
  }
  out.maker_note_end = static_cast<std::uint32_t>(end);
  out.after_maker_note = std::move(kept);
}

}  // namespace

Result<ExifBlock> parse_tiff_block(std::string_view block) { return parse_block(block, nullptr); }

// Chooses the container by its first bytes and returns a block that starts at the TIFF header.
// HEIF is tried last because its test needs further reads.
Result<std::string> extract_exif_block(const ByteSource& src) {
  std::string head;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(src.size(), 16));
  if (!src.read(0, n, head)) return fail<std::string>("Unknown image format");
  const std::string_view h(head);
  if (h.size() >= 4 &&
      (h.substr(0, 4) == std::string_view("II\x2A\0", 4) || h.substr(0, 4) == std::string_view("MM\0\x2A", 4))) {
    // In a TIFF file the offsets count from the start of the file, so the whole file is the block.
    std::string all;
    if (!src.read(0, static_cast<std::size_t>(src.size()), all)) return fail<std::string>("TIFF file cannot be read");
    return Result<std::string>{std::move(all), {}};
  }
  if (h.size() >= 2 && std::uint8_t(h[0]) == 0xFF && std::uint8_t(h[1]) == 0xD8) return jpeg_block(src);
  if (h.size() >= 8 && h.substr(0, 8) == "\x89PNG\r\n\x1a\n") return png_block(src);
  if (h.size() >= 12 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WEBP") return webp_block(src);
  if (is_heif(src)) return heif_block(src);
  return fail<std::string>("Unknown image format");
}

Result<ExifBlock> parse_exif(const ByteSource& src) {
  // Allocation failures become an ordinary error text. Other exceptions from the source pass
  // through to the caller.
  try {
    auto block = extract_exif_block(src);
    if (!block.ok()) return fail<ExifBlock>(block.error);
    return parse_tiff_block(*block.value);
  } catch (const std::bad_alloc&) {
    return fail<ExifBlock>("out of memory");
  } catch (const std::length_error&) {
    return fail<ExifBlock>("out of memory");
  }
}

// Dates and GPS references get a plain form when they match the expected shape; other text is
// quoted. read_gps_coordinate compares the result with "S" and "W", so the unquoted form of a
// one-letter reference has to stay.
std::string display_text(const ExifField& f) {
  if (const auto* a = std::get_if<AsciiValue>(&f.value)) {
    const bool date = (f.tag_group == TagGroup::Tiff && f.tag_number == tag::DateTime) ||
                      (f.tag_group == TagGroup::Exif &&
                       (f.tag_number == tag::DateTimeOriginal || f.tag_number == tag::DateTimeDigitized));
    if (date && !a->values.empty()) {
      if (auto d = date_text(a->values.front())) return *d;
    }
    const bool ref =
        f.tag_group == TagGroup::Gps && (f.tag_number == tag::GPSLatitudeRef || f.tag_number == tag::GPSLongitudeRef);
    if (ref && !a->values.empty() && a->values.front().size() == 1 && a->values.front()[0] >= 'A' &&
        a->values.front()[0] <= 'Z') {
      return a->values.front();
    }
    return quote_ascii(a->values);
  }
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnknownValue>) {
          return "unknown type " + std::to_string(v.type_code) + ", count " + std::to_string(v.count);
        } else if constexpr (std::is_same_v<T, AsciiValue>) {
          return quote_ascii(v.values);
        } else if constexpr (std::is_same_v<T, RationalValue> || std::is_same_v<T, SRationalValue>) {
          std::string out;
          for (std::size_t i = 0; i < v.values.size(); ++i) {
            if (i) out += ", ";
            out += std::to_string(v.values[i].num) + "/" + std::to_string(v.values[i].den);
          }
          return out;
        } else if constexpr (std::is_same_v<T, UndefinedValue>) {
          // 64 bytes are still listed as numbers; from 65 on just the size is shown.
          if (v.values.size() > 64) return std::to_string(v.values.size()) + " bytes of undefined data";
          return join_numbers(v.values);
        } else {
          return join_numbers(v.values);
        }
      },
      f.value);
}

// Looks in image 0 only. Quotes are stripped at the outer ends, so "abc" loses both while "a", "b"
// keeps the inner ones. An absent tag gives no value, whereas a text made of nothing but quotes
// gives an empty string.
std::optional<std::string> read_tag_text(const ExifBlock& block, std::uint16_t number, TagGroup group) {
  const ExifField* f = block.find(0, group, number);
  if (!f) return std::nullopt;
  std::string text = display_text(*f);
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

std::optional<double> read_gps_coordinate(const ExifBlock& block, std::uint16_t coordinate_tag,
                                          std::uint16_t reference_tag) {
  const ExifField* c = block.find(0, TagGroup::Gps, coordinate_tag);
  if (!c) return std::nullopt;
  std::optional<std::string> ref;
  if (const ExifField* r = block.find(0, TagGroup::Gps, reference_tag)) ref = display_text(*r);
  const auto* v = std::get_if<RationalValue>(&c->value);
  if (!v || v->values.empty()) return std::nullopt;
  double parts[3] = {0, 0, 0};
  const std::size_t n = std::min<std::size_t>(v->values.size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    // A zero denominator ("no fix" is often written 0/0) makes the position unknown.
    if (v->values[i].den == 0) return std::nullopt;
    parts[i] = static_cast<double>(v->values[i].num) / static_cast<double>(v->values[i].den);
  }
  double d = parts[0];
  if (n >= 2) d = d + parts[1] / 60.0;
  if (n >= 3) d = d + parts[2] / 3600.0;
  if (!std::isfinite(d)) return std::nullopt;
  if (ref && (*ref == "S" || *ref == "W")) d = -d;
  return d;
}

// Returns the fields together with the data needed to write them anew. Each failure, from an
// unknown format to lack of memory, gives the same empty result without a reason.
ExifFields read_exif_fields(std::string_view bytes) {
  try {
    MemorySource src(bytes);
    auto block = extract_exif_block(src);
    if (!block.ok()) return {};
    std::vector<Extent> owned;
    auto parsed = parse_block(*block.value, &owned);
    if (!parsed.ok()) return {};
    ExifFields out;
    // Has to run before the fields are moved out, because it looks up the thumbnail and MakerNote
    // entries in `parsed`.
    find_carried_data(*block.value, *parsed.value, owned, out);
    out.fields = std::move(parsed.value->fields);
    out.little_endian = parsed.value->little_endian;
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  } catch (const std::length_error&) {
    return {};
  }
}

}  // namespace orvanta::metadata
