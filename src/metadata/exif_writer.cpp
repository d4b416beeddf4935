// The EXIF block writer: one TIFF structure from a list of fields.
//
// Layout: the header, then per image (IFD0, IFD1, ...) its main directory followed by its Exif,
// Interop and GPS directories, each directory table followed by its out-of-line values (word
// aligned). A MakerNote keeps the offset it had in the source block: many vendors address data
// inside it relative to the TIFF header, so moving it would corrupt it. Everything else is laid
// out around it, with zero padding in front of it where needed.
#include <algorithm>
#include <cstring>
#include <map>

#include "metadata/exif.h"

namespace orvanta::metadata {
namespace {

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string data;      // encoded value
  int child = -1;        // index of the directory this pointer entry points to
  bool keep_offset = false;
  std::uint32_t source_offset = 0;
  std::uint32_t offset = 0;  // where an out-of-line value was placed
};

struct Dir {
  std::uint16_t index = 0;
  TagGroup group = TagGroup::Tiff;
  std::vector<Entry> entries;
  int next = -1;  // the next image's main directory (main chain only)
  std::uint32_t offset = 0;
  std::uint64_t table_size() const { return 2 + 12 * entries.size() + 4; }
};

class Encoder {
 public:
  explicit Encoder(bool le) : le_(le) {}
  void u16(std::string& out, std::uint16_t v) const {
    char b[2];
    if (le_) {
      b[0] = char(v & 0xFF), b[1] = char(v >> 8);
    } else {
      b[0] = char(v >> 8), b[1] = char(v & 0xFF);
    }
    out.append(b, 2);
  }
  void u32(std::string& out, std::uint32_t v) const {
    char b[4];
    for (int i = 0; i < 4; ++i) b[le_ ? i : 3 - i] = char((v >> (8 * i)) & 0xFF);
    out.append(b, 4);
  }
  void u64(std::string& out, std::uint64_t v) const {
    if (le_) {
      u32(out, std::uint32_t(v & 0xFFFFFFFFu));
      u32(out, std::uint32_t(v >> 32));
    } else {
      u32(out, std::uint32_t(v >> 32));
      u32(out, std::uint32_t(v & 0xFFFFFFFFu));
    }
  }

  // The bytes and the TIFF count of a value; false for an unknown type.
  bool encode(const ExifValue& value, std::string& out, std::uint64_t& count) const {
    return std::visit(
        [&](const auto& v) -> bool {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, UnknownValue>) {
            return false;
          } else if constexpr (std::is_same_v<T, AsciiValue>) {
            for (const auto& part : v.values) {
              out += part;
              out += '\0';
            }
            count = out.size();
            return true;
          } else {
            count = v.values.size();
            for (const auto& e : v.values) put(out, e);
            return true;
          }
        },
        value);
  }

 private:
  void put(std::string& out, std::uint8_t v) const { out += char(v); }
  void put(std::string& out, std::int8_t v) const { out += char(v); }
  void put(std::string& out, std::uint16_t v) const { u16(out, v); }
  void put(std::string& out, std::int16_t v) const { u16(out, std::uint16_t(v)); }
  void put(std::string& out, std::uint32_t v) const { u32(out, v); }
  void put(std::string& out, std::int32_t v) const { u32(out, std::uint32_t(v)); }
  void put(std::string& out, const URational& v) const { u32(out, v.num), u32(out, v.den); }
  void put(std::string& out, const SRational& v) const { u32(out, std::uint32_t(v.num)), u32(out, std::uint32_t(v.den)); }
  void put(std::string& out, float v) const {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(out, bits);
  }
  void put(std::string& out, double v) const {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    u64(out, bits);
  }
  bool le_;
};

std::uint64_t align2(std::uint64_t v) { return (v + 1) & ~std::uint64_t(1); }

std::string hex_tag(std::uint16_t t) {
  static const char* hex = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s += hex[(t >> shift) & 15];
  return s;
}

// Assigns offsets to every directory and out-of-line value. With `reserved`, the entry it
// names keeps its source offset and nothing else overlaps it. Returns the block size.
std::uint64_t lay_out(std::vector<Dir>& dirs, Entry* reserved) {
  std::uint64_t rs = 0, re = 0;
  if (reserved) {
    rs = reserved->source_offset;
    re = rs + reserved->data.size();
    reserved->offset = static_cast<std::uint32_t>(rs);
  }
  std::uint64_t cursor = 8, end = reserved ? re : 8;
  auto place = [&](std::uint64_t size) {
    cursor = align2(cursor);
    if (reserved && cursor < re && cursor + size > rs) cursor = align2(re);
    const std::uint64_t at = cursor;
    cursor += size;
    end = std::max(end, cursor);
    return at;
  };
  for (auto& d : dirs) {
    d.offset = static_cast<std::uint32_t>(place(d.table_size()));
    for (auto& e : d.entries) {
      if (e.data.size() <= 4 || &e == reserved) continue;
      e.offset = static_cast<std::uint32_t>(place(e.data.size()));
    }
  }
  return end;
}

std::string serialise(const std::vector<Dir>& dirs, std::uint64_t size, bool le) {
  const Encoder enc(le);
  std::string out(size, '\0');
  std::string head = le ? std::string("II\x2A\0", 4) : std::string("MM\0\x2A", 4);
  enc.u32(head, dirs.front().offset);
  out.replace(0, 8, head);
  for (const auto& d : dirs) {
    std::string t;
    enc.u16(t, static_cast<std::uint16_t>(d.entries.size()));
    for (const auto& e : d.entries) {
      enc.u16(t, e.tag);
      enc.u16(t, e.type);
      enc.u32(t, e.count);
      if (e.child >= 0) {
        enc.u32(t, dirs[e.child].offset);
      } else if (e.data.size() <= 4) {
        std::string inl = e.data;
        inl.resize(4, '\0');
        t += inl;
      } else {
        enc.u32(t, e.offset);
        out.replace(e.offset, e.data.size(), e.data);
      }
    }
    enc.u32(t, d.next >= 0 ? dirs[d.next].offset : 0);
    out.replace(d.offset, t.size(), t);
  }
  return out;
}

}  // namespace

bool ExifWriter::is_managed(const ExifField& f) {
  if (f.tag_group == TagGroup::Exif) return f.tag_number == tag::InteropIFDPointer;
  if (f.tag_group != TagGroup::Tiff) return false;
  switch (f.tag_number) {
    case tag::ExifIFDPointer:
    case tag::GPSInfoIFDPointer:
    case tag::StripOffsets:
    case tag::StripByteCounts:
    case tag::TileOffsets:
    case tag::TileByteCounts:
    case tag::JPEGInterchangeFormat:
    case tag::JPEGInterchangeFormatLength:
      return true;
    default:
      return false;
  }
}

void ExifWriter::add(const ExifField& field) {
  if (!is_managed(field)) fields_.push_back(field);
}

Parsed<std::string> ExifWriter::write(bool little_endian) const {
  if (fields_.empty()) return {std::nullopt, "no fields to write"};
  const Encoder enc(little_endian);

  // Directories: per image its main directory, then Exif, Interop and GPS when needed.
  std::uint16_t max_index = 0;
  for (const auto& f : fields_) max_index = std::max(max_index, f.ifd_index);
  std::map<std::pair<std::uint16_t, TagGroup>, std::vector<const ExifField*>> by_dir;
  for (const auto& f : fields_) by_dir[{f.ifd_index, f.tag_group}].push_back(&f);
  auto has = [&](std::uint16_t i, TagGroup g) { return by_dir.count({i, g}) > 0; };

  std::vector<Dir> dirs;
  std::vector<int> main_of(max_index + 1, -1);
  for (std::uint16_t i = 0; i <= max_index; ++i) {
    const int main = static_cast<int>(dirs.size());
    main_of[i] = main;
    dirs.push_back(Dir{i, TagGroup::Tiff, {}, -1, 0});
    int exif = -1;
    if (has(i, TagGroup::Exif) || has(i, TagGroup::Interop)) {
      exif = static_cast<int>(dirs.size());
      dirs.push_back(Dir{i, TagGroup::Exif, {}, -1, 0});
      Entry p{tag::ExifIFDPointer, 4, 1, std::string(4, '\0'), exif};
      dirs[main].entries.push_back(p);
    }
    if (has(i, TagGroup::Interop)) {
      const int interop = static_cast<int>(dirs.size());
      dirs.push_back(Dir{i, TagGroup::Interop, {}, -1, 0});
      dirs[exif].entries.push_back(Entry{tag::InteropIFDPointer, 4, 1, std::string(4, '\0'), interop});
    }
    if (has(i, TagGroup::Gps)) {
      const int gps = static_cast<int>(dirs.size());
      dirs.push_back(Dir{i, TagGroup::Gps, {}, -1, 0});
      dirs[main].entries.push_back(Entry{tag::GPSInfoIFDPointer, 4, 1, std::string(4, '\0'), gps});
    }
  }
  for (std::uint16_t i = 0; i < max_index; ++i) dirs[main_of[i]].next = main_of[i + 1];

  Entry* makernote = nullptr;
  for (auto& d : dirs) {
    auto it = by_dir.find({d.index, d.group});
    if (it == by_dir.end()) continue;
    for (const ExifField* f : it->second) {
      Entry e;
      e.tag = f->tag_number;
      e.type = type_code(f->value);
      std::uint64_t count = 0;
      if (!enc.encode(f->value, e.data, count)) {
        return {std::nullopt, "tag " + hex_tag(f->tag_number) + " has an unsupported type " + std::to_string(e.type)};
      }
      if (count > UINT32_MAX) return {std::nullopt, "tag " + hex_tag(f->tag_number) + " has too many values"};
      e.count = static_cast<std::uint32_t>(count);
      e.keep_offset = f->tag_group == TagGroup::Exif && f->tag_number == tag::MakerNote && f->source_offset >= 8;
      e.source_offset = f->source_offset;
      d.entries.push_back(std::move(e));
    }
  }
  for (auto& d : dirs) {
    std::stable_sort(d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (d.entries.size() > 0xFFFF) return {std::nullopt, "too many entries in one directory"};
  }
  for (auto& d : dirs) {
    for (auto& e : d.entries) {
      if (!makernote && e.keep_offset && e.data.size() > 4) makernote = &e;
    }
  }

  std::uint64_t size = 0;
  if (makernote) {
    size = lay_out(dirs, makernote);
    if (size > kMaxTiffBlock) {
      // Kept in place it would not fit one segment; laid out compactly it may.
      const std::uint64_t compact = lay_out(dirs, nullptr);
      if (compact <= kMaxTiffBlock) {
        size = compact;
      } else {
        size = lay_out(dirs, makernote);
      }
    }
  } else {
    size = lay_out(dirs, nullptr);
  }
  if (size > UINT32_MAX) return {std::nullopt, "block larger than 4 GiB"};
  return {serialise(dirs, size, little_endian), {}};
}

}  // namespace orvanta::metadata
