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
  const ExifValue* value = nullptr;  // null for the entries the writer makes itself
  std::uint64_t size = 0;            // encoded bytes of the value
  int child = -1;                    // index of the directory this pointer entry points to
  enum class Made { None, ThumbnailOffset, ThumbnailLength } made = Made::None;
  bool keep_offset = false;
  std::uint32_t source_offset = 0;
  std::string_view tail;     // source bytes kept right after a MakerNote kept in place
  std::uint32_t offset = 0;  // where an out-of-line value was placed
};

struct Dir {
  std::uint16_t index = 0;
  TagGroup group = TagGroup::Tiff;
  std::vector<Entry> entries;
  int next = -1;  // the next image's main directory (main chain only)
  std::uint32_t offset = 0;
  std::string_view blob;  // the thumbnail image, placed after this directory's values
  std::uint32_t blob_offset = 0;
  bool blob_in_place = false;  // inside the bytes kept after a MakerNote, at its source offset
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
  void put(std::string& out, const SRational& v) const {
    u32(out, std::uint32_t(v.num)), u32(out, std::uint32_t(v.den));
  }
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

// The encoded size and the TIFF count of a value, without encoding it; false for an unknown type.
bool measure(const ExifValue& value, std::uint64_t& size, std::uint64_t& count) {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UnknownValue>) {
          return false;
        } else if constexpr (std::is_same_v<T, AsciiValue>) {
          size = 0;
          for (const auto& part : v.values) size += part.size() + 1;
          count = size;
          return true;
        } else {
          count = v.values.size();
          size = count * sizeof(typename decltype(v.values)::value_type);
          return true;
        }
      },
      value);
}

// The bytes a MakerNote kept in place reserves: its value and the source bytes kept after it.
std::uint64_t reserved_size(const Entry& e) { return e.size + e.tail.size(); }

// Assigns offsets to every directory, out-of-line value and thumbnail image. With `reserved`,
// the entry it names keeps its source offset and nothing else overlaps it (its kept tail
// included). Returns the block size.
std::uint64_t lay_out(std::vector<Dir>& dirs, Entry* reserved) {
  std::uint64_t rs = 0, re = 0;
  if (reserved) {
    rs = reserved->source_offset;
    re = rs + reserved_size(*reserved);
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
      if (e.size <= 4 || &e == reserved) continue;
      e.offset = static_cast<std::uint32_t>(place(e.size));
    }
    if (!d.blob.empty() && !d.blob_in_place) d.blob_offset = static_cast<std::uint32_t>(place(d.blob.size()));
  }
  return end;
}

std::string serialise(const std::vector<Dir>& dirs, std::uint64_t size, bool le) {
  const Encoder enc(le);
  std::string out(size, '\0');
  std::string head = le ? std::string("II\x2A\0", 4) : std::string("MM\0\x2A", 4);
  enc.u32(head, dirs.front().offset);
  out.replace(0, 8, head);
  std::string data;
  std::uint64_t count = 0;
  for (const auto& d : dirs) {
    std::string t;
    enc.u16(t, static_cast<std::uint16_t>(d.entries.size()));
    for (const auto& e : d.entries) {
      enc.u16(t, e.tag);
      enc.u16(t, e.type);
      enc.u32(t, e.count);
      if (e.child >= 0) {
        enc.u32(t, dirs[e.child].offset);
      } else if (e.made == Entry::Made::ThumbnailOffset) {
        enc.u32(t, d.blob_offset);
      } else if (e.made == Entry::Made::ThumbnailLength) {
        enc.u32(t, static_cast<std::uint32_t>(d.blob.size()));
      } else {
        data.clear();
        enc.encode(*e.value, data, count);
        if (e.size <= 4) {
          data.resize(4, '\0');
          t += data;
        } else {
          enc.u32(t, e.offset);
          out.replace(e.offset, data.size(), data);
          if (!e.tail.empty()) out.replace(e.offset + data.size(), e.tail.size(), e.tail);
        }
      }
    }
    enc.u32(t, d.next >= 0 ? dirs[d.next].offset : 0);
    out.replace(d.offset, t.size(), t);
    if (!d.blob.empty()) out.replace(d.blob_offset, d.blob.size(), d.blob);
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
    case tag::JPEGInterchangeFormatLength: return true;
    default: return false;
  }
}

void ExifWriter::add(const ExifField& field) {
  if (!is_managed(field)) fields_.push_back(field);
}

void ExifWriter::set_thumbnail(std::string jpeg, std::uint32_t source_offset) {
  thumbnail_ = std::move(jpeg);
  thumbnail_source_ = source_offset;
}

void ExifWriter::keep_after_maker_note(std::uint32_t offset, std::string bytes) {
  tail_offset_ = offset;
  tail_ = std::move(bytes);
}

// Everything but the bytes: the directories, their entries and the offsets of a layout that
// fits one segment where one exists. Tried in this order: the MakerNote in place with the
// thumbnail, in place without IFD1 (a thumbnail pointer without its image, or IFD1 fields
// claiming an image that is not there, would leave the directory inconsistent), then the
// MakerNote moved, with and then without IFD1. When nothing fits, the first layout is kept and
// its size tells the caller.
struct ExifWriter::Plan {
  std::vector<Dir> dirs;
  std::uint64_t size = 0;
};

Result<std::uint64_t> ExifWriter::plan(bool little_endian, Plan& out) const {
  if (fields_.empty()) return {std::nullopt, "no fields to write"};
  // Checked once for every field, whatever layout is chosen.
  for (const auto& f : fields_) {
    std::uint64_t size = 0, count = 0;
    if (!measure(f.value, size, count)) {
      return {std::nullopt,
              "tag " + hex_tag(f.tag_number) + " has an unsupported type " + std::to_string(type_code(f.value))};
    }
    if (count > UINT32_MAX) return {std::nullopt, "tag " + hex_tag(f.tag_number) + " has too many values"};
  }
  (void)little_endian;
  const bool with_thumbnail = !thumbnail_.empty();

  struct Attempt {
    bool keep_maker_note;
    bool ifd1;
  };
  std::vector<Attempt> attempts;
  for (bool keep : {true, false}) {
    if (with_thumbnail) {
      attempts.push_back({keep, true});
      attempts.push_back({keep, false});
    } else {
      attempts.push_back({keep, true});
    }
  }
  std::optional<Plan> first;
  for (const auto& a : attempts) {
    Plan p;
    if (auto e = build(a.ifd1, a.ifd1 && with_thumbnail, a.keep_maker_note, p)) return {std::nullopt, *e};
    if (p.size <= kMaxTiffBlock) {
      out = std::move(p);
      return {out.size, {}};
    }
    if (!first) first = std::move(p);
  }
  out = std::move(*first);
  return {out.size, {}};
}

std::optional<std::string> ExifWriter::build(bool ifd1, bool thumbnail, bool keep_maker_note, Plan& plan) const {
  // Directories: per image its main directory, then Exif, Interop and GPS when needed.
  auto taken = [&](const ExifField& f) { return ifd1 || f.ifd_index != 1; };
  std::uint16_t max_index = 0;
  for (const auto& f : fields_) {
    if (taken(f)) max_index = std::max(max_index, f.ifd_index);
  }
  if (thumbnail) max_index = std::max<std::uint16_t>(max_index, 1);
  std::map<std::pair<std::uint16_t, TagGroup>, std::vector<const ExifField*>> by_dir;
  for (const auto& f : fields_) {
    if (taken(f)) by_dir[{f.ifd_index, f.tag_group}].push_back(&f);
  }
  auto has = [&](std::uint16_t i, TagGroup g) { return by_dir.count({i, g}) > 0; };

  std::vector<Dir>& dirs = plan.dirs;
  auto make_dir = [](std::uint16_t index, TagGroup group) {
    Dir d;
    d.index = index;
    d.group = group;
    return d;
  };
  std::vector<int> main_of(max_index + 1, -1);
  for (std::uint16_t i = 0; i <= max_index; ++i) {
    const int main = static_cast<int>(dirs.size());
    main_of[i] = main;
    dirs.push_back(make_dir(i, TagGroup::Tiff));
    auto pointer = [](std::uint16_t number, int child) {
      Entry p;
      p.tag = number;
      p.type = 4;
      p.count = 1;
      p.size = 4;
      p.child = child;
      return p;
    };
    int exif = -1;
    if (has(i, TagGroup::Exif) || has(i, TagGroup::Interop)) {
      exif = static_cast<int>(dirs.size());
      dirs.push_back(make_dir(i, TagGroup::Exif));
      dirs[main].entries.push_back(pointer(tag::ExifIFDPointer, exif));
    }
    if (has(i, TagGroup::Interop)) {
      const int interop = static_cast<int>(dirs.size());
      dirs.push_back(make_dir(i, TagGroup::Interop));
      dirs[exif].entries.push_back(pointer(tag::InteropIFDPointer, interop));
    }
    if (has(i, TagGroup::Gps)) {
      const int gps = static_cast<int>(dirs.size());
      dirs.push_back(make_dir(i, TagGroup::Gps));
      dirs[main].entries.push_back(pointer(tag::GPSInfoIFDPointer, gps));
    }
  }
  for (std::uint16_t i = 0; i < max_index; ++i) dirs[main_of[i]].next = main_of[i + 1];
  if (thumbnail && max_index >= 1) {
    Dir& d = dirs[main_of[1]];
    d.blob = thumbnail_;
    Entry off;
    off.tag = tag::JPEGInterchangeFormat;
    off.type = 4;
    off.count = 1;
    off.size = 4;
    off.made = Entry::Made::ThumbnailOffset;
    Entry len = off;
    len.tag = tag::JPEGInterchangeFormatLength;
    len.made = Entry::Made::ThumbnailLength;
    d.entries.push_back(off);
    d.entries.push_back(len);
  }

  for (auto& d : dirs) {
    auto it = by_dir.find({d.index, d.group});
    if (it == by_dir.end()) continue;
    for (const ExifField* f : it->second) {
      Entry e;
      e.tag = f->tag_number;
      e.type = type_code(f->value);
      e.value = &f->value;
      std::uint64_t count = 0;
      measure(f->value, e.size, count);
      e.count = static_cast<std::uint32_t>(count);
      e.keep_offset =
          keep_maker_note && f->tag_group == TagGroup::Exif && f->tag_number == tag::MakerNote && f->source_offset >= 8;
      e.source_offset = f->source_offset;
      d.entries.push_back(e);
    }
  }
  for (auto& d : dirs) {
    std::stable_sort(d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    if (d.entries.size() > 0xFFFF) return "too many entries in one directory";
  }
  Entry* makernote = nullptr;
  for (auto& d : dirs) {
    for (auto& e : d.entries) {
      if (!makernote && e.keep_offset && e.size > 4) makernote = &e;
    }
  }
  if (makernote && !tail_.empty() && std::uint64_t(makernote->source_offset) + makernote->size == tail_offset_) {
    makernote->tail = tail_;
    if (thumbnail && thumbnail_source_ >= tail_offset_ &&
        std::uint64_t(thumbnail_source_) + thumbnail_.size() <= std::uint64_t(tail_offset_) + tail_.size()) {
      Dir& d = dirs[main_of[1]];
      d.blob_in_place = true;
      d.blob_offset = thumbnail_source_;
    }
  }
  plan.size = lay_out(dirs, makernote);
  if (plan.size > UINT32_MAX) return "block larger than 4 GiB";
  return std::nullopt;
}

Result<std::uint64_t> ExifWriter::planned_size(bool little_endian) const {
  Plan p;
  return plan(little_endian, p);
}

Result<std::string> ExifWriter::write(bool little_endian) const {
  Plan p;
  auto size = plan(little_endian, p);
  if (!size.ok()) return {std::nullopt, size.error};
  return {serialise(p.dirs, p.size, little_endian), {}};
}

}  // namespace orvanta::metadata
