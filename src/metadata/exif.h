#pragma once
// Our own strict TIFF/EXIF codec: the reader (containers TIFF, JPEG, PNG eXIf, HEIF, WebP),
// the display texts of the fields, and the EXIF block writer. A structural error anywhere in a
// block fails the whole parse: there are no partial results. Everything here is stateless and
// reentrant, and depends on the standard library only (it is also built into the fuzz targets).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.h"

namespace orvanta::metadata {

// The directory family of a field: IFD0/IFD1 (and further TIFF images), the Exif, GPS and
// Interoperability sub-directories.
enum class TagGroup : std::uint8_t { Tiff, Exif, Gps, Interop };

// TIFF field type codes.
enum class ExifType : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
};

struct URational {
  std::uint32_t num = 0, den = 0;
  bool operator==(const URational&) const = default;
};
struct SRational {
  std::int32_t num = 0, den = 0;
  bool operator==(const SRational&) const = default;
};

// One alternative per TIFF type; the value list as stored.
template <ExifType T, class E>
struct Values {
  static constexpr ExifType type = T;
  std::vector<E> values;
  bool operator==(const Values&) const = default;
};
using ByteValue = Values<ExifType::Byte, std::uint8_t>;
// ASCII: the stored text split at NUL bytes, the terminating NUL dropped ("Canon\0" -> {"Canon"}).
using AsciiValue = Values<ExifType::Ascii, std::string>;
using ShortValue = Values<ExifType::Short, std::uint16_t>;
using LongValue = Values<ExifType::Long, std::uint32_t>;
using RationalValue = Values<ExifType::Rational, URational>;
using SByteValue = Values<ExifType::SByte, std::int8_t>;
using UndefinedValue = Values<ExifType::Undefined, std::uint8_t>;
using SShortValue = Values<ExifType::SShort, std::int16_t>;
using SLongValue = Values<ExifType::SLong, std::int32_t>;
using SRationalValue = Values<ExifType::SRational, SRational>;
using FloatValue = Values<ExifType::Float, float>;
using DoubleValue = Values<ExifType::Double, double>;
// A type code the reader does not know: kept as code, count and the position of the entry's
// value field in the block. The writer refuses it.
struct UnknownValue {
  std::uint16_t type_code = 0;
  std::uint32_t count = 0;
  std::uint32_t position = 0;
  bool operator==(const UnknownValue&) const = default;
};

using ExifValue = std::variant<ByteValue, AsciiValue, ShortValue, LongValue, RationalValue, SByteValue, UndefinedValue,
                               SShortValue, SLongValue, SRationalValue, FloatValue, DoubleValue, UnknownValue>;

// The TIFF type code of a value (the unknown code for UnknownValue).
std::uint16_t type_code(const ExifValue& v);

struct ExifField {
  std::uint16_t tag_number = 0;
  TagGroup tag_group = TagGroup::Tiff;
  std::uint16_t ifd_index = 0;  // 0 primary image, 1 thumbnail, 2+ further TIFF images
  ExifValue value;
  // Where an out-of-line value stood in the block it was read from (0: inline, or built by
  // the program). The writer keeps a MakerNote at this offset, since vendors address its
  // contents relative to the TIFF header.
  std::uint32_t source_offset = 0;

  // Identity and value; where it was read from does not count.
  bool operator==(const ExifField& o) const {
    return tag_number == o.tag_number && tag_group == o.tag_group && ifd_index == o.ifd_index && value == o.value;
  }
};

// Tag numbers the program uses by name.
namespace tag {
inline constexpr std::uint16_t Make = 0x010F;
inline constexpr std::uint16_t Model = 0x0110;
inline constexpr std::uint16_t Orientation = 0x0112;
inline constexpr std::uint16_t DateTime = 0x0132;
inline constexpr std::uint16_t StripOffsets = 0x0111;
inline constexpr std::uint16_t StripByteCounts = 0x0117;
inline constexpr std::uint16_t TileOffsets = 0x0144;
inline constexpr std::uint16_t TileByteCounts = 0x0145;
inline constexpr std::uint16_t JPEGInterchangeFormat = 0x0201;
inline constexpr std::uint16_t JPEGInterchangeFormatLength = 0x0202;
inline constexpr std::uint16_t ExifIFDPointer = 0x8769;
inline constexpr std::uint16_t GPSInfoIFDPointer = 0x8825;
inline constexpr std::uint16_t DateTimeOriginal = 0x9003;
inline constexpr std::uint16_t DateTimeDigitized = 0x9004;
inline constexpr std::uint16_t MakerNote = 0x927C;
inline constexpr std::uint16_t InteropIFDPointer = 0xA005;
inline constexpr std::uint16_t GPSVersionID = 0;
inline constexpr std::uint16_t GPSLatitudeRef = 1;
inline constexpr std::uint16_t GPSLatitude = 2;
inline constexpr std::uint16_t GPSLongitudeRef = 3;
inline constexpr std::uint16_t GPSLongitude = 4;
}  // namespace tag

// A parsed EXIF block: every field of every directory in parse order (the primary directory,
// each sub-directory after the directory pointing to it, then the next image's), without the
// sub-directory pointers.
struct ExifBlock {
  bool little_endian = false;
  std::vector<ExifField> fields;

  // The field (ifd_index, group, number), or null.
  const ExifField* find(std::uint16_t ifd_index, TagGroup group, std::uint16_t number) const;
};

// What one block may decode to. Entries may point at the same bytes, so without a bound a
// 64 KiB block could decode to gigabytes. In a well-formed block every entry (12 bytes) and every
// out-of-line value has bytes of its own, so together they never exceed the block's size; the
// bound allows twice that (values shared between tags, odd but harmless layouts) and refuses the
// rest as a structural error. Inline values are covered by the entry cost. The entry count is
// capped as well, so that even a whole TIFF file cannot produce more field records than this.
inline constexpr std::uint64_t kMaxDecodedFactor = 2;
inline constexpr std::uint64_t kDecodedEntryCost = 12;
inline constexpr std::uint64_t kMaxDecodedEntries = 1u << 20;

// Parses a TIFF structure (an EXIF block without its "Exif\0\0" signature). Fails when the
// out-of-line values plus kDecodedEntryCost per entry add up to more than kMaxDecodedFactor
// times the block's size, or when there are more than kMaxDecodedEntries entries.
Result<ExifBlock> parse_tiff_block(std::string_view block);

// Random access to the bytes of a file or of a buffer.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset into out; false when that is not possible.
  virtual bool read(std::uint64_t offset, std::size_t n, std::string& out) const = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, std::size_t n, std::string& out) const override;

 private:
  std::string_view bytes_;
};

// Recognises the container by its first bytes and returns its EXIF block (the TIFF structure),
// reading only what it needs. Errors: "Unknown image format", or a text naming what is missing.
Result<std::string> extract_exif_block(const ByteSource& src);

// The container recognition plus the strict parse. Never throws: running out of memory is a
// failure like any other.
Result<ExifBlock> parse_exif(const ByteSource& src);

// The display text of a field under the program's rules (dates, GPS references, ASCII quoting).
std::string display_text(const ExifField& field);

// The whole JPEG (or other container) in memory -> all fields and the byte order; any error
// gives an empty list and little_endian false.
struct ExifFields {
  std::vector<ExifField> fields;
  bool little_endian = false;
  // IFD1's JPEG thumbnail image, when its offset and length lie inside the block, and where.
  std::string thumbnail;
  std::uint32_t thumbnail_offset = 0;
  // What the primary MakerNote may address beyond its count: the bytes from the end of its
  // value up to the last byte of the block that no directory, value or thumbnail owns, with
  // the owned ranges among them zeroed; and where they began.
  std::uint32_t maker_note_end = 0;
  std::string after_maker_note;
};
ExifFields read_exif_fields(std::string_view bytes);

// Internal helpers of the summary, exposed for tests.
std::optional<std::string> read_tag_text(const ExifBlock& block, std::uint16_t number, TagGroup group);
std::optional<double> read_gps_coordinate(const ExifBlock& block, std::uint16_t coordinate_tag,
                                          std::uint16_t reference_tag);

// The largest TIFF block that fits one APP1 segment (65535 - 2 length bytes - 6 signature bytes).
inline constexpr std::size_t kMaxTiffBlock = 65527;

// The EXIF block writer: collects fields and writes one TIFF structure. It manages the
// sub-directory pointers and the image-data locations itself: those tags are ignored on add.
// It takes no strip or tile data; a thumbnail image given with set_thumbnail is written in
// IFD1 with its offset and length. Entries are written in ascending tag order, stable for
// equal tags.
class ExifWriter {
 public:
  void add(const ExifField& field);
  std::size_t size() const { return fields_.size(); }  // fields taken (ignored ones not counted)
  // True for the tags the writer manages itself.
  static bool is_managed(const ExifField& field);

  // The JPEG thumbnail of IFD1, written there with its offset and length when the block still
  // fits one segment with it; otherwise IFD1 is left out as a whole, so that no IFD1 claims an
  // image that is not there. Where it stood in the source (`source_offset`) inside the bytes
  // kept after a MakerNote, it stays there.
  void set_thumbnail(std::string jpeg, std::uint32_t source_offset = 0);
  // Source bytes that stood after a MakerNote, from `offset` (the end of its value). Vendors
  // store sub-directories and previews there and address them relative to the TIFF header; they
  // are written back at the same place when the MakerNote keeps its offset.
  void keep_after_maker_note(std::uint32_t offset, std::string bytes);

  // The size write() would produce, or the error it would give, computed without encoding.
  Result<std::uint64_t> planned_size(bool little_endian) const;

  // The TIFF structure, or an error text (no field added, a value of an unknown type, offsets
  // beyond 32 bits). A MakerNote stays at its source offset when the layout allows it and the
  // block still fits one segment; otherwise it is laid out with the other values.
  Result<std::string> write(bool little_endian) const;

 private:
  struct Plan;
  Result<std::uint64_t> plan(bool little_endian, Plan& out) const;
  std::optional<std::string> build(bool ifd1, bool thumbnail, bool keep_maker_note, Plan& plan) const;

  std::vector<ExifField> fields_;
  std::string thumbnail_;
  std::uint32_t thumbnail_source_ = 0;
  std::uint32_t tail_offset_ = 0;
  std::string tail_;
};

}  // namespace orvanta::metadata
