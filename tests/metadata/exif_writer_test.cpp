/*
 * Checks ExifWriter by turning a list of fields into a TIFF block and looking at the block in two
 * ways. parse_tiff_block must give the fields back, while entries_at reads the raw directory,
 * where the pointers generated by the writer show up. Fields go in through add; size, planned_size
 * and write then report on what was accepted. Comparing fields leaves out source_offset, since a
 * MakerNote that had to move still compares equal, so offsets are checked on their own.
 */
#include <gtest/gtest.h>

#include "metadata/exif.h"
#include "metadata/exif_test_util.h"
#include "support/photos.h"

namespace orvanta::metadata {
namespace {

using namespace test;

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that has a
// result. After a failed parse the caller goes on with an empty list.
std::vector<ExifField> parsed(const std::string& block) {
  auto r = parse_tiff_block(block);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.ok() ? r.value->fields : std::vector<ExifField>{};
}

// Entries of the directory at `offset`: (tag, type, count).
std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries_at(const std::string& b,
                                                                                std::uint32_t offset, bool le) {
  std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> out;
  const std::uint16_t n = get16(b, offset, le);
  for (std::uint16_t i = 0; i < n; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries: tag at +0, type at +2, count at
    // +4, value or offset at +8. For the directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
    const std::size_t e = offset + 2 + 12u * i;
    out.emplace_back(get16(b, e, le), get16(b, e + 2, le), get32(b, e + 4, le));
  }
  return out;
}

TEST(ExifWriter, HeaderInTheChosenByteOrder) {
  const std::vector<ExifField> f = {field(0, TagGroup::Tiff, tag::Make, ascii({"Canon"}))};
  const std::string mm = block_of(f, false), ii = block_of(f, true);
  // The length 8 is given because the literal holds NULs and would otherwise end at the first one.
  // The last four bytes put IFD0 at offset 8, directly behind the header.
  EXPECT_EQ(mm.substr(0, 8), std::string("MM\0\x2A\0\0\0\x08", 8));
  EXPECT_EQ(ii.substr(0, 8), std::string("II\x2A\0\x08\0\0\0", 8));
  EXPECT_EQ(parsed(mm), f);
  EXPECT_EQ(parsed(ii), f);
}

TEST(ExifWriter, EntriesAscendStablyWithGeneratedPointers) {
  const std::vector<ExifField> in = {
      field(0, TagGroup::Gps, tag::GPSLatitude, rationals({{1, 1}})),
      field(0, TagGroup::Tiff, tag::Model, ascii({"M"})),
      field(0, TagGroup::Tiff, tag::Make, ascii({"first"})),
      field(0, TagGroup::Tiff, tag::Make, ascii({"second"})),
      field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"2023:06:15 14:30:22"})),
  };
  const std::string b = block_of(in);
  const auto ifd0 = entries_at(b, 8, false);
  // Three Tiff fields plus the two pointers generated for the Exif and GPS groups make five. The
  // parser does not list those pointers, so its five fields are the five that were added.
  ASSERT_EQ(ifd0.size(), 5u);
  EXPECT_EQ(std::get<0>(ifd0[0]), tag::Make);
  EXPECT_EQ(std::get<0>(ifd0[1]), tag::Make);
  EXPECT_EQ(std::get<0>(ifd0[2]), tag::Model);
  EXPECT_EQ(ifd0[3], std::make_tuple(tag::ExifIFDPointer, std::uint16_t(4), 1u));
  EXPECT_EQ(ifd0[4], std::make_tuple(tag::GPSInfoIFDPointer, std::uint16_t(4), 1u));
  const auto out = parsed(b);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], in[2]);  // equal tags keep the order they were added in
  EXPECT_EQ(out[1], in[3]);
  EXPECT_EQ(out[2], in[1]);
  EXPECT_EQ(out[3], in[4]);  // Exif before GPS
  EXPECT_EQ(out[4], in[0]);
}

struct ShapeCase {
  const char* what;
  std::vector<ExifField> fields;
  std::vector<std::uint16_t> ifd0_tags;  // what IFD0 must hold
};

class ExifWriterShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ExifWriterShapes, BuildTheDirectoriesTheFieldsNeed) {
  const auto& c = GetParam();
  for (bool le : {false, true}) {
    const std::string b = block_of(c.fields, le);
    ASSERT_FALSE(b.empty());
    std::vector<std::uint16_t> tags;
    for (const auto& e : entries_at(b, get32(b, 4, le), le)) tags.push_back(std::get<0>(e));
    EXPECT_EQ(tags, c.ifd0_tags) << c.what;
    EXPECT_EQ(parsed(b), c.fields) << c.what;
  }
}

// An Interop field alone still needs an Exif directory to hold its pointer, so IFD0 lists
// ExifIFDPointer only. Fields in IFD1 need an IFD0 to be chained from, here one with zero entries.
// With fields in IFD0 and IFD2 only, index 2 must read back as 2, so an empty IFD1 has to stand
// between them.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ExifWriterShapes,
    ::testing::Values(
        ShapeCase{"Exif only", {field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"x"}))}, {tag::ExifIFDPointer}},
        ShapeCase{"GPS only", {field(0, TagGroup::Gps, 0, ByteValue{{2, 2, 0, 0}})}, {tag::GPSInfoIFDPointer}},
        ShapeCase{"Interop without other Exif fields",
                  {field(0, TagGroup::Interop, 1, ascii({"R98"}))},
                  {tag::ExifIFDPointer}},
        ShapeCase{"IFD1 with an empty IFD0", {field(1, TagGroup::Tiff, 0x0103, shorts({6}))}, {}},
        ShapeCase{
            "a third image",
            {field(0, TagGroup::Tiff, tag::Make, ascii({"a"})), field(2, TagGroup::Tiff, tag::Make, ascii({"c"}))},
            {tag::Make}}));

TEST(ExifWriter, IgnoresTheTagsItManagesAndRefusesWhatItCannotWrite) {
  ExifWriter w;
  for (std::uint16_t t :
       {tag::ExifIFDPointer, tag::GPSInfoIFDPointer, tag::StripOffsets, tag::StripByteCounts, tag::TileOffsets,
        tag::TileByteCounts, tag::JPEGInterchangeFormat, tag::JPEGInterchangeFormatLength}) {
    w.add(field(1, TagGroup::Tiff, t, LongValue{{1234}}));
  }
  w.add(field(0, TagGroup::Exif, tag::InteropIFDPointer, LongValue{{1234}}));
  // add drops managed tags silently, so nothing is counted and write reports an empty list instead
  // of producing a block with stale offsets.
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(w.write(false).error, "no fields to write");
  // The same numbers in other groups are ordinary tags.
  w.add(field(0, TagGroup::Gps, tag::StripOffsets, LongValue{{7}}));
  EXPECT_EQ(w.size(), 1u);
  EXPECT_TRUE(w.write(false).ok());

  ExifWriter u;
  u.add(field(0, TagGroup::Tiff, 0x1234, UnknownValue{99, 2, 30}));
  EXPECT_EQ(u.write(true).error, "tag 0x1234 has an unsupported type 99");
}

TEST(ExifWriter, EveryTypeRoundTripsInBothOrders) {
  // Sizes fall on both sides of the 4 bytes an entry can hold itself: five bytes or three shorts
  // go out of line, two signed shorts just fit. The empty string in the middle, the list without
  // strings and the rational 0/0 must survive as they are.
  const std::vector<ExifField> in = {
      field(0, TagGroup::Tiff, 0x1001, ByteValue{{1, 2, 3, 4, 5}}),
      field(0, TagGroup::Tiff, 0x1002, ascii({"a", "", "bc"})),
      field(0, TagGroup::Tiff, 0x1003, ShortValue{{1, 65535, 3}}),
      field(0, TagGroup::Tiff, 0x1004, LongValue{{0xDEADBEEF}}),
      field(0, TagGroup::Tiff, 0x1005, RationalValue{{{1, 3}, {0, 0}}}),
      field(0, TagGroup::Tiff, 0x1006, SByteValue{{-1, 5}}),
      field(0, TagGroup::Tiff, 0x1007, undefined(std::string("\0\x01\xff", 3))),
      field(0, TagGroup::Tiff, 0x1008, SShortValue{{-2, 3}}),
      field(0, TagGroup::Tiff, 0x1009, SLongValue{{-70000}}),
      field(0, TagGroup::Tiff, 0x100A, SRationalValue{{{-1, 3}}}),
      field(0, TagGroup::Tiff, 0x100B, FloatValue{{1.5f, -2.25f}}),
      field(0, TagGroup::Tiff, 0x100C, DoubleValue{{3.141592653589793}}),
      field(0, TagGroup::Tiff, 0x100D, ascii({})),
  };
  for (bool le : {false, true}) {
    const std::string b = block_of(in, le);
    EXPECT_EQ(parsed(b), in);
    // Out-of-line values start on even offsets.
    const auto ifd0 = get32(b, 4, le);
    for (std::uint16_t i = 0; i < in.size(); ++i) {
      const std::size_t e = ifd0 + 2 + 12u * i;
      const auto type = get16(b, e + 2, le);
      const auto count = get32(b, e + 4, le);
      // Bytes per element by TIFF type number, in 64 bits so that the product cannot wrap. Three
      // shorts give 3 * 2 = 6, which is over 4, so the entry's last four bytes hold an offset.
      // With 4 or less they hold the value itself, and its evenness means nothing.
      const std::uint64_t size = count * std::uint64_t(type == 3 || type == 8                  ? 2
                                                       : type == 4 || type == 9 || type == 11  ? 4
                                                       : type == 5 || type == 10 || type == 12 ? 8
                                                                                               : 1);
      if (size > 4) {
        EXPECT_EQ(get32(b, e + 8, le) % 2, 0u);
      }
    }
  }
}

// The size is known before the block is built, and it is the size of the block built.
TEST(ExifWriter, PlannedSizeIsTheWrittenSize) {
  // The 70000-byte value is larger than a JPEG segment can carry, yet planned_size and write must
  // both accept it: they do not apply the segment limit.
  std::vector<std::vector<ExifField>> lists = {
      {field(0, TagGroup::Tiff, tag::Make, ascii({"Canon"}))},
      {field(0, TagGroup::Tiff, 0xABCD, undefined(std::string(70000, 'u')))},
      {field(0, TagGroup::Gps, 1, ascii({"N"})), field(0, TagGroup::Interop, 1, ascii({"R98"})),
       field(2, TagGroup::Tiff, tag::Model, ascii({"m"})),
       field(0, TagGroup::Tiff, 0x1005, RationalValue{{{1, 3}, {0, 0}}})}};
  for (const auto& p : orvanta::testing::goexif_samples()) {
    auto r = read_exif_fields(orvanta::testing::read_bytes(p));
    if (!r.fields.empty()) lists.push_back(r.fields);
  }
  for (const auto& list : lists) {
    for (bool le : {false, true}) {
      ExifWriter w;
      for (const auto& f : list) w.add(f);
      auto planned = w.planned_size(le);
      auto written = w.write(le);
      ASSERT_TRUE(planned.ok() && written.ok()) << planned.error;
      EXPECT_EQ(*planned.value, written.value->size());
    }
  }
  ExifWriter u;
  u.add(field(0, TagGroup::Tiff, 0x1234, UnknownValue{99, 2, 30}));
  EXPECT_EQ(u.planned_size(true).error, "tag 0x1234 has an unsupported type 99");
}

// A MakerNote stays at the offset it had in the source block, with the other data around it.
TEST(ExifWriter, KeepsTheMakerNoteAtItsSourceOffset) {
  std::string note(300, '\0');
  // Since 7 is odd, the pattern repeats only after 256 bytes, so a note shifted by a few bytes
  // would not compare equal.
  for (std::size_t i = 0; i < note.size(); ++i) note[i] = char(i * 7);
  // At 40 the note leaves 32 bytes after the header, but IFD0 with three entries takes 2 + 36 + 4
  // = 42, so that directory has to go elsewhere. 41 shows that the source offset wins over even
  // alignment. At 600 and 3001 the other data is too short to reach the note, and the gap has to
  // be filled.
  for (std::uint32_t offset : {40u, 41u, 600u, 3001u}) {
    auto mn = field(0, TagGroup::Exif, tag::MakerNote, undefined(note));
    mn.source_offset = offset;
    std::vector<ExifField> in = {field(0, TagGroup::Tiff, tag::Make, ascii({std::string(100, 'm')})),
                                 field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"2023:06:15 14:30:22"})), mn,
                                 field(0, TagGroup::Exif, 0xA430, ascii({std::string(80, 'o')})),
                                 field(0, TagGroup::Gps, tag::GPSLatitudeRef, ascii({"N"}))};
    for (bool le : {false, true}) {
      const std::string b = block_of(in, le);
      ASSERT_GE(b.size(), offset + note.size()) << offset;
      EXPECT_EQ(b.substr(offset, note.size()), note) << offset;
      auto r = parse_tiff_block(b);
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.value->fields, in);
      const ExifField* got = r.value->find(0, TagGroup::Exif, tag::MakerNote);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->source_offset, offset);
    }
  }
  // Where it stood would make the block too large for a segment: it moves instead.
  auto far = field(0, TagGroup::Exif, tag::MakerNote, undefined(note));
  // 65400 + 300 = 65700, more than the 65535 a segment length can express.
  far.source_offset = 65400;
  const std::string b = block_of({far});
  EXPECT_LE(b.size(), kMaxTiffBlock);
  EXPECT_EQ(parsed(b), std::vector<ExifField>{far});
  // Below the header it cannot stand at all.
  far.source_offset = 4;
  EXPECT_EQ(parsed(block_of({far})), std::vector<ExifField>{far});
}

}  // namespace
}  // namespace orvanta::metadata
