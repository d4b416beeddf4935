/*
 * Checks the functions that walk a JPEG's segments up to the first scan, and then the field
 * rewrite for whole files. The first half feeds byte strings put together from the segment
 * constants below to replace_exif_segment, filter_jpeg_segments and has_exif_segment and compares
 * complete outputs. The second half passes an edit of the field list to rewrite_exif_fields and
 * reads the result back with read_exif_fields. Two rules run through both: bytes outside the
 * affected segments come out as they went in, and a new segment with no place to go gives an error
 * instead of an unchanged copy.
 */
#include "metadata/jpeg_segments.h"

#include <gtest/gtest.h>

#include "metadata/exif_test_util.h"
#include "support/photos.h"

namespace orvanta::metadata {
namespace {

using namespace test;
using orvanta::testing::read_bytes;
using orvanta::testing::seg;
using orvanta::testing::TempDir;
using orvanta::testing::write_bytes;

// These constants are built at start-up in the order they stand, and later ones use earlier ones,
// as SOS uses EOI, so the order must stay. Lengths are given where a literal holds a NUL, which
// would otherwise end it.
const std::string SOI("\xFF\xD8", 2);
const std::string EOI("\xFF\xD9", 2);
// The length 00 08 counts itself and the six header bytes after it, so the header ends after 10
// bytes and scan data follows up to EOI.
const std::string SOS = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + "scan\xFF\x00data" + EOI;
const std::string APP0 = seg(0xE0, std::string("JFIF\0\x01\x02\0\0\x01\0\x01\0\0", 14));
const std::string DQT = seg(0xDB, std::string(65, '\x01'));
// The payload has the EXIF signature but no TIFF header. That is enough for the segment walks, and
// it makes a block the field reader must reject in the rewrite tests.
const std::string EXIF_OLD = seg(0xE1, std::string("Exif\0\0", 6) + "old block");
// The signature is 28 characters and a NUL. Extended XMP below has its own, 34 characters and a
// NUL. Both share marker E1 with EXIF, so the payload has to tell them apart.
const std::string XMP = seg(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x:xmpmeta/>");
const std::string XMP_EXT = seg(0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + "0123456789abcdef");
// The escape stops before the 8, which is no octal digit, so the literal is a NUL and then 8BIM,
// five bytes.
const std::string PS = seg(0xED, "Photoshop 3.0" + std::string("\08BIM", 5));
const std::string ICC = seg(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + "profile");
const std::string NEW = seg(0xE1, std::string("Exif\0\0", 6) + "NEW");

struct ReplaceCase {
  const char* what;
  std::string in;
  // none: old EXIF segments are only removed
  std::optional<std::string> segment;
  std::optional<std::string> out;  // none: "JPEG段结构异常"
};

class ReplaceExifSegment : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceExifSegment, PlacesAndDrops) {
  const auto& c = GetParam();
  auto r = replace_exif_segment(c.in, c.segment);
  if (c.out) {
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error;
    EXPECT_EQ(*r.value, *c.out) << c.what;
  } else {
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error, "JPEG段结构异常") << c.what;
  }
}

const std::string FILL("\xFF\xFF", 2);

// The new segment goes behind SOI and the APP0 segments that follow it, wherever the old one
// stood, and so ahead of XMP. In the case under 8 bytes the segment's length covers just the four
// letters, and the two zeros lie outside it: comparing six signature bytes without regard to the
// length would wrongly match. The cut DQT declares 67 bytes but has 18 left after its marker.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReplaceExifSegment,
    ::testing::Values(
        ReplaceCase{"in place of the old one", SOI + APP0 + EXIF_OLD + DQT + SOS, NEW, SOI + APP0 + NEW + DQT + SOS},
        ReplaceCase{"after the second APP0", SOI + APP0 + APP0 + DQT + SOS, NEW, SOI + APP0 + APP0 + NEW + DQT + SOS},
        ReplaceCase{"right after SOI", SOI + DQT + SOS, NEW, SOI + NEW + DQT + SOS},
        ReplaceCase{"two old ones", SOI + APP0 + EXIF_OLD + DQT + EXIF_OLD + SOS, NEW, SOI + APP0 + NEW + DQT + SOS},
        ReplaceCase{"before XMP", SOI + APP0 + XMP + EXIF_OLD + SOS, NEW, SOI + APP0 + NEW + XMP + SOS},
        ReplaceCase{"fill bytes stay with kept and go with dropped segments",
                    SOI + APP0 + FILL + EXIF_OLD + FILL + DQT + SOS, NEW, SOI + APP0 + NEW + FILL + DQT + SOS},
        ReplaceCase{"before SOS", SOI + APP0 + SOS, NEW, SOI + APP0 + NEW + SOS},
        ReplaceCase{"between SOI and EOI", SOI + EOI, NEW, SOI + NEW + EOI},
        ReplaceCase{"only drops without a segment", SOI + APP0 + EXIF_OLD + XMP + SOS, std::nullopt,
                    SOI + APP0 + XMP + SOS},
        ReplaceCase{"an APP1 under 8 bytes is no EXIF segment", SOI + seg(0xE1, "Exif") + std::string("\0\0", 2) + SOS,
                    std::nullopt, SOI + seg(0xE1, "Exif") + std::string("\0\0", 2) + SOS},
        ReplaceCase{"a length past the end", SOI + APP0 + DQT.substr(0, 20), NEW, std::nullopt},
        ReplaceCase{"a length under 2", SOI + APP0 + std::string("\xFF\xDB\x00\x01", 4) + SOS, NEW, std::nullopt},
        // Nowhere to put the new segment: a copy without it would pass for a rewritten file.
        ReplaceCase{"a stray byte after SOI", SOI + "x" + APP0 + SOS, NEW, std::nullopt},
        ReplaceCase{"FF 00 after APP0", SOI + APP0 + std::string("\xFF\x00", 2) + DQT + SOS, NEW, std::nullopt},
        ReplaceCase{"the end after APP0", SOI + APP0, NEW, std::nullopt},
        ReplaceCase{"a cut-off marker", SOI + APP0 + "\xFF\xDB\x00", NEW, std::nullopt},
        ReplaceCase{"a stray byte without a segment to insert", SOI + "x" + EXIF_OLD, std::nullopt,
                    SOI + "x" + EXIF_OLD}));

struct FilterCase {
  const char* what;
  std::string in;
  StripOptions options;
  std::optional<std::string> out;
};

class FilterJpegSegments : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterJpegSegments, DropsWhatTheOptionsSelect) {
  const auto& c = GetParam();
  auto r = filter_jpeg_segments(c.in, c.options);
  if (c.out) {
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error;
    EXPECT_EQ(*r.value, *c.out) << c.what;
  } else {
    EXPECT_EQ(r.error, "JPEG段结构异常") << c.what;
  }
}

const std::string FULL = SOI + APP0 + EXIF_OLD + XMP + XMP_EXT + PS + ICC + DQT + SOS;
// Vendors' segments (Canon's CIFF, Kodak's Meta, FlashPix, Olympus' picture info, a program's
// APP15) among what rendering needs (JFIF and its extension, ICC, MPF, Adobe) and a comment.
const std::string JFXX = seg(0xE0, std::string("JFXX\0\x10", 6) + "thumb");
// Shares marker E0 with JFIF and JFXX, as FPXR below shares E2 with ICC and MPF, so the filter
// cannot go by the marker alone.
const std::string CIFF = seg(0xE0, std::string("II\x1a\0\0\0HEAPJPGM", 14) + "owner");
const std::string META = seg(0xE3, std::string("Meta\0\0", 6) + "MM");
const std::string MPF = seg(0xE2, std::string("MPF\0", 4) + "MM index");
const std::string FPXR = seg(0xE2, std::string("FPXR\0", 5) + "contents");
const std::string PICTURE_INFO = seg(0xEC, "[picture info]\r\nTimeDate=1264567890\r\nSerial#=AB123\r\n");
// Holds the colour transform flag a decoder uses to interpret the components, so dropping it could
// change the picture's colours.
const std::string ADOBE = seg(0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12));
const std::string APP15 = seg(0xEF, "Q\0\x50");
const std::string COM = seg(0xFE, "a comment");
const std::string VENDOR = SOI + APP0 + JFXX + CIFF + EXIF_OLD + XMP + XMP_EXT + PS + META + ICC + MPF + FPXR +
                           PICTURE_INFO + ADOBE + APP15 + COM + DQT + SOS;
const std::string VENDOR_KEPT = SOI + APP0 + JFXX + XMP + XMP_EXT + PS + ICC + MPF + ADOBE + COM + DQT + SOS;
// The flags are positional: EXIF, GPS, camera, XMP, Photoshop, as the cases below use them.
constexpr StripOptions kAll{true, true, true, true, true};
constexpr StripOptions kNone{false, false, false, false, false};

// Extended XMP stays even with kAll, and the GPS and camera flags alone leave the EXIF segment in
// place. The XMP signature counts only with its NUL, 29 bytes in all, while Photoshop's 13
// characters suffice without one. A declared length past the end is an error even with kNone,
// because the walk cannot tell where the next segment starts.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FilterJpegSegments,
    ::testing::Values(
        FilterCase{"everything", FULL, kAll, SOI + APP0 + XMP_EXT + ICC + DQT + SOS},
        FilterCase{"nothing", FULL, kNone, FULL},
        FilterCase{"gps and camera alone drop no segment", FULL, {false, true, true, false, false}, FULL},
        FilterCase{
            "EXIF only", FULL, {true, false, false, false, false}, SOI + APP0 + XMP + XMP_EXT + PS + ICC + DQT + SOS},
        FilterCase{"XMP only keeps extended XMP",
                   FULL,
                   {false, false, false, true, false},
                   SOI + APP0 + EXIF_OLD + XMP_EXT + PS + ICC + DQT + SOS},
        FilterCase{"Photoshop only",
                   FULL,
                   {false, false, false, false, true},
                   SOI + APP0 + EXIF_OLD + XMP + XMP_EXT + ICC + DQT + SOS},
        FilterCase{"XMP of exactly 29 bytes", SOI + seg(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29)) + SOS,
                   kAll, SOI + SOS},
        FilterCase{"XMP signature without its NUL", SOI + seg(0xE1, "http://ns.adobe.com/xap/1.0/") + SOS, kAll,
                   SOI + seg(0xE1, "http://ns.adobe.com/xap/1.0/") + SOS},
        FilterCase{"Photoshop of exactly 13 bytes", SOI + seg(0xED, "Photoshop 3.0") + SOS, kAll, SOI + SOS},
        FilterCase{"fill bytes go with a dropped segment", SOI + FILL + XMP + FILL + DQT + SOS, kAll,
                   SOI + FILL + DQT + SOS},
        FilterCase{"FF 00 is copied", SOI + std::string("\xFF\xFF\x00", 3), kNone,
                   SOI + std::string("\xFF\xFF\x00", 3)},
        FilterCase{"a length past the end", SOI + APP0 + XMP.substr(0, 12), kNone, std::nullopt},
        // Later segments were never looked at: they could still carry metadata.
        FilterCase{"a stray byte before the metadata", SOI + "x" + EXIF_OLD + SOS, kAll, std::nullopt},
        FilterCase{"a cut-off length", SOI + APP0 + "\xFF\xE1\x00", kAll, std::nullopt},
        FilterCase{"a stray byte with nothing to drop",
                   SOI + "x" + EXIF_OLD + SOS,
                   {false, true, true, false, false},
                   SOI + "x" + EXIF_OLD + SOS},
        FilterCase{"EXIF takes the vendor segments along", VENDOR, {true, false, false, false, false}, VENDOR_KEPT},
        FilterCase{"so does camera, leaving EXIF",
                   VENDOR,
                   {false, false, true, false, false},
                   SOI + APP0 + JFXX + EXIF_OLD + XMP + XMP_EXT + PS + ICC + MPF + ADOBE + COM + DQT + SOS},
        FilterCase{"GPS alone keeps them", VENDOR, {false, true, false, false, false}, VENDOR},
        FilterCase{"XMP and Photoshop alone keep them",
                   VENDOR,
                   {false, false, false, true, true},
                   SOI + APP0 + JFXX + CIFF + EXIF_OLD + XMP_EXT + META + ICC + MPF + FPXR + PICTURE_INFO + ADOBE +
                       APP15 + COM + DQT + SOS}));

// Known limit, kept on purpose: the walk ends at the first scan, so images appended after the
// main one (MPF secondary images of phones and cameras, trailers) keep their own metadata.
TEST(FilterJpegSegmentsLimit, DataAfterTheScanIsCopiedAsItIs) {
  // SOS ends with EOI, so this is a complete second image behind the first. Its EXIF and XMP must
  // come out untouched although kAll drops the same segments from the first.
  const std::string second = SOI + EXIF_OLD + XMP + DQT + SOS;
  const std::string in = SOI + APP0 + EXIF_OLD + XMP + DQT + SOS + second;
  auto r = filter_jpeg_segments(in, kAll);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value, SOI + APP0 + DQT + SOS + second);
}

// Long runs of fill bytes before a stray 0x00, 0xD8 or the end are stray bytes, copied as they
// are (the walks take such a run in one step; walked byte by byte, 200 KB took seconds).
TEST(FillRuns, LongRunsAreCopiedAsTheyAre) {
  const std::string run(200 * 1024, '\xFF');
  // The first two tails end the run with a byte that starts no segment and have an EXIF segment
  // behind it; with the last one the file just ends.
  for (const std::string& tail :
       {std::string(1, '\0') + "rest" + EXIF_OLD, std::string("\xD8") + EXIF_OLD, std::string()}) {
    const std::string in = SOI + APP0 + run + tail;
    // By the rule: nothing after the stray bytes is a segment, so nothing is dropped.
    auto replaced = replace_exif_segment(in, std::nullopt);
    ASSERT_TRUE(replaced.ok());
    EXPECT_TRUE(*replaced.value == in);
    EXPECT_EQ(replace_exif_segment(in, NEW).error, "JPEG段结构异常");  // nowhere to put it
    auto kept = filter_jpeg_segments(in, kNone);
    ASSERT_TRUE(kept.ok());
    EXPECT_TRUE(*kept.value == in);
    // After an empty tail nothing is left that could hold metadata, so kAll succeeds. With the
    // other tails an EXIF segment lies in bytes the walk did not examine, and the filter must
    // refuse rather than return a copy that still has it.
    if (tail.empty()) {
      auto all = filter_jpeg_segments(in, kAll);
      ASSERT_TRUE(all.ok());
      EXPECT_TRUE(*all.value == in);
    } else {
      EXPECT_EQ(filter_jpeg_segments(in, kAll).error, "JPEG段结构异常");
    }
    EXPECT_FALSE(has_exif_segment(in));
  }
  // Before a real marker the run goes with its segment, kept or dropped.
  const std::string in = SOI + APP0 + run + EXIF_OLD + run + DQT + SOS;
  auto replaced = replace_exif_segment(in, NEW);
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(*replaced.value == SOI + APP0 + NEW + run + DQT + SOS);
  auto filtered = filter_jpeg_segments(in, kAll);
  ASSERT_TRUE(filtered.ok());
  EXPECT_TRUE(*filtered.value == SOI + APP0 + run + DQT + SOS);
  EXPECT_TRUE(has_exif_segment(in));
}

// The cut-off case keeps 25 bytes: 2 of SOI, 18 of APP0 and 5 of the EXIF segment, which are its
// marker, its length and the letter E. The short APP1 completes the signature only with two bytes
// that lie behind the segment. EXIF after a scan or a stray byte does not count, as the walk has
// ended there.
TEST(HasExifSegment, StopsAtAnythingUnexpected) {
  struct Case {
    const char* what;
    std::string in;
    bool has;
  } cases[] = {
      {"after APP0", SOI + APP0 + EXIF_OLD + SOS, true},
      {"after fill bytes", SOI + FILL + EXIF_OLD + SOS, true},
      {"after XMP", SOI + XMP + EXIF_OLD + SOS, true},
      {"none", SOI + APP0 + XMP + SOS, false},
      {"after SOS", SOI + APP0 + SOS + EXIF_OLD, false},
      {"after a stray byte", SOI + "x" + EXIF_OLD, false},
      {"short APP1", SOI + seg(0xE1, "Exif") + std::string("\0\0", 2), false},
      {"cut off", (SOI + APP0 + EXIF_OLD).substr(0, 25), false},
      {"five bytes", SOI + "\xFF\xE1\x00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_exif_segment(c.in), c.has) << c.what;
}

// Case does not matter, and only the last extension of the last path component counts:
// photo.tar.jpeg passes, a.jpg.png and /x.jpg/y do not. A name that is just .jpg has no extension,
// as in std::filesystem. The test creates none of these files.
TEST(EnsureJpg, LooksAtTheExtensionOnly) {
  for (const char* ok : {"a.JPG", "b.Jpeg", "/x/y.z/c.jpg", "photo.tar.jpeg"}) EXPECT_TRUE(ensure_jpg(ok).ok()) << ok;
  for (const char* bad : {"c.png", "noext", ".jpg", "/a/.jpg", "..", "a.jpg.png", "/x.jpg/y", "a."}) {
    EXPECT_EQ(ensure_jpg(bad).error, "仅支持 JPG 格式") << bad;
  }
}

// ---- rewrite_exif_fields ----

const FieldEdit kKeep = [](std::vector<ExifField>&) {};

TEST(RewriteExifFields, RefusesWhatItCannotReadAndKeepsTheByteOrder) {
  const std::string plain = orvanta::testing::make_jpeg();
  EXPECT_EQ(rewrite_exif_fields("\xFF\xD8\xFF", kKeep).error, "不是有效的JPEG文件");
  EXPECT_EQ(rewrite_exif_fields("GIF89a....", kKeep).error, "不是有效的JPEG文件");
  // An EXIF segment the reader rejects is never replaced.
  const std::string broken = orvanta::testing::insert_after_app0(plain, EXIF_OLD);
  EXPECT_EQ(rewrite_exif_fields(broken, kKeep).error, "EXIF数据解析失败，已跳过以保护原有元数据");

  const auto add_make = [](std::vector<ExifField>& f) {
    f.push_back(field(0, TagGroup::Tiff, tag::Make, ascii({"X"})));
  };
  for (bool le : {false, true}) {
    // The source block is written in the order under test and holds one field; the edit adds the
    // second. The rewrite has to take the byte order from the source.
    const std::string src = orvanta::testing::insert_after_app0(
        plain, build_exif_segment(block_of({field(0, TagGroup::Tiff, tag::Model, ascii({"M"}))}, le)));
    auto out = rewrite_exif_fields(src, add_make);
    ASSERT_TRUE(out.ok()) << out.error;
    auto f = read_exif_fields(*out.value);
    EXPECT_EQ(f.little_endian, le);
    EXPECT_EQ(f.fields.size(), 2u);
  }
  // No EXIF at all: a big-endian block.
  auto out = rewrite_exif_fields(plain, add_make);
  ASSERT_TRUE(out.ok());
  EXPECT_FALSE(read_exif_fields(*out.value).little_endian);
  EXPECT_EQ(orvanta::testing::without_exif(*out.value), plain);
}

TEST(RewriteExifFields, AnEmptyResultRemovesTheSegment) {
  const std::string plain = orvanta::testing::make_jpeg();
  const std::string src = orvanta::testing::insert_after_app0(
      plain, build_exif_segment(block_of({field(0, TagGroup::Tiff, tag::Make, ascii({"X"})),
                                          field(1, TagGroup::Tiff, tag::JPEGInterchangeFormat, LongValue{{0}})})));
  auto cleared = rewrite_exif_fields(src, [](std::vector<ExifField>& f) { f.clear(); });
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(*cleared.value, plain);
  // Only tags the writer manages itself are left: nothing to write, the segment goes too.
  auto managed = rewrite_exif_fields(src, [](std::vector<ExifField>& f) {
    f = {field(1, TagGroup::Tiff, tag::JPEGInterchangeFormat, LongValue{{0}})};
  });
  ASSERT_TRUE(managed.ok());
  EXPECT_EQ(*managed.value, plain);
}

TEST(RewriteExifFields, WriterFailuresAndTheSizeLimit) {
  const std::string plain = orvanta::testing::make_jpeg();
  auto unknown = rewrite_exif_fields(plain, [](std::vector<ExifField>& f) {
    f.push_back(field(0, TagGroup::Tiff, 0x1234, UnknownValue{99, 1, 0}));
  });
  EXPECT_EQ(unknown.error, "生成EXIF数据失败: tag 0x1234 has an unsupported type 99");

  // Builds edits that add one value of n bytes. n is captured by value because the returned edit
  // outlives this call.
  auto with_blob = [](std::size_t n) {
    return [n](std::vector<ExifField>& f) {
      f.push_back(field(0, TagGroup::Tiff, 0xABCD, undefined(std::string(n, 'u'))));
    };
  };
  ExifWriter probe;
  probe.add(field(0, TagGroup::Tiff, 0xABCD, undefined(std::string(100, 'u'))));
  // TIFF needs at least 8 bytes of header, 2 of count, 12 of entry and 4 of next-directory link
  // around the value, 26 in sum. Measuring a written block keeps the limit below exact if the
  // writer's layout changes.
  const std::size_t overhead = probe.write(false).value->size() - 100;
  auto exact = rewrite_exif_fields(plain, with_blob(kMaxTiffBlock - overhead));
  ASSERT_TRUE(exact.ok()) << exact.error;
  const auto segs = orvanta::testing::segments(*exact.value);
  ASSERT_TRUE(orvanta::testing::is_exif(segs[1]));
  // Two marker bytes plus the greatest length a 2-byte field can state. That length counts itself
  // and the 6-byte signature, which leaves 65535 - 2 - 6 = 65527 for the TIFF block. One byte more
  // must be refused.
  EXPECT_EQ(segs[1].bytes.size(), 2u + 65535u);
  EXPECT_EQ(rewrite_exif_fields(plain, with_blob(kMaxTiffBlock - overhead + 1)).error, "EXIF数据过大，无法写入");
}

// Over every real sample: the new block reads back as edited, and every byte outside the EXIF
// segments is the source's.
TEST(RewriteExifFields, SamplesKeepEveryOtherByte) {
  REQUIRE_GOEXIF();
  int complete = 0, cut = 0;
  for (const auto& p : orvanta::testing::goexif_samples()) {
    const std::string src = read_bytes(p);
    const auto before = read_exif_fields(src);
    auto out = rewrite_exif_fields(src, [](std::vector<ExifField>& f) {
      f.push_back(field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"2020:01:01 00:00:00"})));
    });
    const auto src_segs = orvanta::testing::segments(src);
    // A walk that gets through ends at the SOS segment, code DA. For a sample without one the
    // rewrite must give an error, not a shortened copy.
    if (src_segs.empty() || src_segs.back().code != 0xDA) {
      // The samples cut off after their EXIF segment: the walk runs into the cut.
      EXPECT_EQ(out.error, "JPEG段结构异常") << p;
      ++cut;
      continue;
    }
    ++complete;
    ASSERT_TRUE(out.ok()) << p << ": " << out.error;
    // (compared as booleans: a failure must not print megabytes of scan data)
    EXPECT_TRUE(orvanta::testing::without_exif(*out.value) == orvanta::testing::without_exif(src)) << p;
    const auto out_segs = orvanta::testing::segments(*out.value);
    ASSERT_FALSE(out_segs.empty());
    EXPECT_TRUE(out_segs.back().bytes == src_segs.back().bytes) << p;
    auto after = read_exif_fields(*out.value);
    EXPECT_EQ(after.little_endian, before.little_endian);
    // The thumbnail comes along with its two pointers.
    EXPECT_EQ(after.fields.size(), kept_fields(before.fields).size() + 1 + (before.thumbnail.empty() ? 0 : 2)) << p;
    EXPECT_TRUE(after.thumbnail == before.thumbnail) << p;
    EXPECT_TRUE(orvanta::testing::decodes_cleanly(*out.value)) << p;
  }
  // Keeps the test from passing when samples are missing or when complete ones end up in the cut
  // branch.
  EXPECT_GE(complete, 11);
  EXPECT_GE(cut, 40);
}

std::vector<ExifField> ifd1_of(const std::vector<ExifField>& fields) {
  std::vector<ExifField> v;
  for (const auto& x : fields) {
    if (x.ifd_index == 1) v.push_back(x);
  }
  return v;
}

// IFD1 keeps its thumbnail image and the pointers to it; where the block has no room left for
// the image, IFD1 goes as a whole instead of pointing at nothing.
TEST(RewriteExifFields, TheThumbnailTravelsWithIfd1) {
  REQUIRE_GOEXIF();
  const std::string src = read_bytes(orvanta::testing::kGoexifDir / "sample1.jpg");
  const auto before = read_exif_fields(src);
  ASSERT_FALSE(before.thumbnail.empty());
  ASSERT_EQ(before.thumbnail.substr(0, 2), SOI);
  auto out = rewrite_exif_fields(src, kKeep);
  ASSERT_TRUE(out.ok());
  const auto after = read_exif_fields(*out.value);
  // The managed pointers are left out because the thumbnail's offset may differ after a rewrite;
  // its length is checked against the image below.
  EXPECT_EQ(kept_fields(ifd1_of(after.fields)), kept_fields(ifd1_of(before.fields)));
  EXPECT_TRUE(after.thumbnail == before.thumbnail);
  const ExifBlock b{after.little_endian, after.fields};
  ASSERT_NE(b.find(1, TagGroup::Tiff, tag::JPEGInterchangeFormatLength), nullptr);
  EXPECT_EQ(b.find(1, TagGroup::Tiff, tag::JPEGInterchangeFormatLength)->value,
            ExifValue(LongValue{{std::uint32_t(before.thumbnail.size())}}));

  // No room for the thumbnail: neither it nor the rest of IFD1 is written.
  const std::size_t room = kMaxTiffBlock - orvanta::testing::first_exif_segment(*out.value).size() + 10;
  auto full = rewrite_exif_fields(src, [&](std::vector<ExifField>& f) {
    f.push_back(field(0, TagGroup::Tiff, 0xABCD, undefined(std::string(room + 100, 'u'))));
  });
  ASSERT_TRUE(full.ok()) << full.error;
  const auto dropped = read_exif_fields(*full.value);
  EXPECT_TRUE(ifd1_of(dropped.fields).empty());
  EXPECT_TRUE(dropped.thumbnail.empty());
  EXPECT_EQ(kept_fields(dropped.fields).size(),
            kept_fields(before.fields).size() - kept_fields(ifd1_of(before.fields)).size() + 1);

  // A pointer to an image outside the block: IFD1 goes as a whole, the rest stays.
  std::string block =
      block_of({field(0, TagGroup::Tiff, tag::Make, ascii({"X"})), field(1, TagGroup::Tiff, 0x0103, shorts({6})),
                field(1, TagGroup::Tiff, 0x01FF, LongValue{{60000}})});
  // The writer ignores JPEGInterchangeFormat, so its entry goes in as 0x01FF and is patched to
  // 0x0201 afterwards; behind 0x0103 the tags still ascend. The block is big-endian by default, so
  // tag and type 4 stand as 01 FF 00 04. The offset 60000 lies far past the end of this small
  // block.
  const auto at = block.find(std::string("\x01\xFF\x00\x04", 4));
  ASSERT_NE(at, std::string::npos);
  block[at] = '\x02';
  block[at + 1] = '\x01';
  const std::string outside =
      orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(), build_exif_segment(block));
  // The reader passes on a pointer outside the block like an ordinary field; it is the rewrite
  // that has to drop the directory.
  ASSERT_EQ(ifd1_of(read_exif_fields(outside).fields).size(), 2u);
  auto lost = rewrite_exif_fields(outside, kKeep);
  ASSERT_TRUE(lost.ok()) << lost.error;
  EXPECT_EQ(read_exif_fields(*lost.value).fields,
            (std::vector<ExifField>{field(0, TagGroup::Tiff, tag::Make, ascii({"X"}))}));
}

// A Canon MakerNote addresses its contents from the TIFF header: after a rewrite exiv2 must
// still decode it (it read "(28526)" for the lens when the MakerNote moved).
TEST(RewriteExifFields, CanonMakerNoteStillDecodes) {
  REQUIRE_GOEXIF();
  REQUIRE_TOOL("exiv2");
  TempDir dir;
  const auto canon = orvanta::testing::kGoexifDir / "samples/2012-12-21-11-15-19-sep-IMG_0001.jpg";
  // The Canon segment goes into a generated JPEG, so the test does not depend on the rest of the
  // sample.
  const std::string src = orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(),
                                                              orvanta::testing::first_exif_segment(read_bytes(canon)));
  // Replacing the GPS fields changes the data around the MakerNote, which could shift it if values
  // were simply written one after another. The seconds are 552000 / 10000 = 55.2.
  auto out = rewrite_exif_fields(src, [](std::vector<ExifField>& f) {
    std::erase_if(f, [](const ExifField& x) { return x.tag_group == TagGroup::Gps; });
    f.push_back(field(0, TagGroup::Gps, tag::GPSLatitudeRef, ascii({"N"})));
    f.push_back(field(0, TagGroup::Gps, tag::GPSLatitude, rationals({{28, 1}, {40, 1}, {552000, 10000}})));
  });
  ASSERT_TRUE(out.ok()) << out.error;
  write_bytes(dir / "src.jpg", src);
  write_bytes(dir / "out.jpg", *out.value);
  auto canon_tags = [&](const char* file) {
    return orvanta::testing::run_tool({"exiv2", "-q", "-g", "Exif.Canon", "-Pkt", (dir / file).string()});
  };
  const std::string want = canon_tags("src.jpg");
  // Makes sure exiv2 decodes the lens from the source at all; otherwise two equally failed outputs
  // would compare equal.
  ASSERT_NE(want.find("Canon EF-S 18-55mm f/3.5-5.6 IS II"), std::string::npos) << want;
  EXPECT_EQ(canon_tags("out.jpg"), want);
  // Same bytes at the same offset.
  const auto a = read_exif_fields(src), b = read_exif_fields(*out.value);
  const ExifBlock ba{a.little_endian, a.fields}, bb{b.little_endian, b.fields};
  const ExifField* ma = ba.find(0, TagGroup::Exif, tag::MakerNote);
  const ExifField* mb = bb.find(0, TagGroup::Exif, tag::MakerNote);
  ASSERT_TRUE(ma && mb);
  EXPECT_EQ(ma->value, mb->value);
  EXPECT_EQ(ma->source_offset, mb->source_offset);
}

// Olympus keeps sub-directories and its preview after the MakerNote's declared count and
// addresses them from the TIFF header: those bytes stay, byte for byte, where they were.
TEST(RewriteExifFields, BytesAMakerNoteAddressesBeyondItsCountStay) {
  REQUIRE_GOEXIF();
  const auto olympus = orvanta::testing::kGoexifDir / "samples/2010-09-02-08-43-02-sep-2010-09-02-08-43-02a.jpg";
  const std::string app1 = orvanta::testing::first_exif_segment(read_bytes(olympus));
  // Pins the sample by its size: the marker plus a declared length of 19525.
  ASSERT_EQ(app1.size(), 2u + 19525u);
  const std::string src = orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(), app1);
  const auto before = read_exif_fields(src);
  ASSERT_GT(before.after_maker_note.size(), 10000u);
  // One pass leaves the fields alone, the other replaces the GPS group and so alters what is
  // written around the kept bytes.
  for (const FieldEdit& edit : {kKeep, FieldEdit([](std::vector<ExifField>& f) {
                                  std::erase_if(f, [](const ExifField& x) { return x.tag_group == TagGroup::Gps; });
                                  f.push_back(field(0, TagGroup::Gps, tag::GPSLatitudeRef, ascii({"N"})));
                                })}) {
    auto out = rewrite_exif_fields(src, edit);
    ASSERT_TRUE(out.ok()) << out.error;
    const std::string copy = orvanta::testing::first_exif_segment(*out.value);
    EXPECT_GE(copy.size(), app1.size() - 16);
    const auto after = read_exif_fields(*out.value);
    EXPECT_EQ(after.maker_note_end, before.maker_note_end);
    // In the copy, the kept bytes stand at the same offset of the TIFF block (after FF E1, the
    // length and the signature).
    const std::size_t at = 10 + before.maker_note_end;
    // Guards substr, which throws for a start past the end and returns less near it; the loop
    // indexes both strings with the same i.
    ASSERT_GE(copy.size(), at + before.after_maker_note.size());
    const std::string kept = copy.substr(at, before.after_maker_note.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // (owned ranges were zeroed in what was carried, and are written anew in the copy)
      if (before.after_maker_note[i] != '\0' && kept[i] != before.after_maker_note[i]) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
}

}  // namespace
}  // namespace orvanta::metadata
