/*
 * Tests how EXIF is read from pictures: finding the block in JPEG, PNG, WebP, HEIF and TIFF,
 * parsing it into fields, and turning fields into display texts, a summary and GPS degrees. Real
 * camera samples are compared with expected values, with exiftool, and with themselves after a
 * write and a second read. The other tests build their own input: block_of() turns fields into a
 * TIFF block, container builders wrap it, and put16() and put32() damage it at known offsets. On
 * failure read_exif_summary() gives an error text, while read_exif_fields() answers with an empty
 * field list.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "metadata/exif.h"
#include "metadata/exif_summary.h"
#include "metadata/exif_test_util.h"
#include "metadata/jpeg_segments.h"
#include "support/photos.h"
#include "util/json.h"

namespace orvanta::metadata {
namespace {

using namespace test;
using orvanta::testing::goexif_corrupt;
using orvanta::testing::goexif_samples;
using orvanta::testing::read_bytes;
using orvanta::testing::TempDir;
using orvanta::testing::write_bytes;

std::string app1_exif(const std::string& tiff) { return build_exif_segment(tiff); }
std::string jpeg_with(const std::string& tiff) {
  return orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(), app1_exif(tiff));
}

// Latitude is there without a longitude on purpose, so the container tests also see that one can
// be present while the other is absent. 28 + 40/60 + 55.2/3600 = 28.682, and the reference S makes
// it -28.682.
const std::vector<ExifField> kCamera = {
    field(0, TagGroup::Tiff, tag::Make, ascii({"Canon"})),
    field(0, TagGroup::Tiff, tag::Model, ascii({"Canon EOS 5D"})),
    field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"2023:06:15 14:30:22"})),
    field(0, TagGroup::Gps, tag::GPSLatitudeRef, ascii({"S"})),
    field(0, TagGroup::Gps, tag::GPSLatitude, rationals({{28, 1}, {40, 1}, {552000, 10000}})),
};

// ---- real cameras ----

TEST(ExifSamples, EveryCameraSampleParsesAndTheCorruptTrioFails) {
  REQUIRE_GOEXIF();
  const auto samples = goexif_samples();
  ASSERT_GE(samples.size(), 58u);
  for (const auto& p : samples) {
    auto r = read_exif_summary(p);
    EXPECT_TRUE(r.ok()) << p << ": " << r.error;
    EXPECT_FALSE(read_exif_fields(read_bytes(p)).fields.empty()) << p;
  }
  for (const auto& p : goexif_corrupt()) {
    auto r = read_exif_summary(p);
    ASSERT_FALSE(r.ok()) << p;
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message depends on the damage and is left open.
    EXPECT_EQ(r.error.rfind("读取EXIF失败: ", 0), 0u) << r.error;
    auto f = read_exif_fields(read_bytes(p));
    EXPECT_TRUE(f.fields.empty());
    EXPECT_FALSE(f.little_endian);
  }
}

// Expected summary of one sample. An absent coordinate is nullopt, and little_endian is the byte
// order of the EXIF block, which is read through read_exif_fields() because the summary is not
// asked for it.
struct SampleCase {
  const char* file;
  const char* make;  // nullptr: absent
  const char* model;
  const char* date;
  std::optional<double> lat, lon;
  bool little_endian;
};

class ExifSampleSummary : public ::testing::TestWithParam<SampleCase> {};

TEST_P(ExifSampleSummary, MatchesTheCamera) {
  REQUIRE_GOEXIF();
  const auto& c = GetParam();
  const auto path = orvanta::testing::kGoexifDir / c.file;
  auto r = read_exif_summary(path);
  ASSERT_TRUE(r.ok()) << r.error;
  const auto& s = *r.value;
  auto expect_text = [](const std::optional<std::string>& got, const char* want) {
    if (want == nullptr) {
      // The streamed *got is evaluated only when the expectation fails, which is exactly when got
      // holds a value, so the dereference is valid.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      EXPECT_EQ(got.value_or("<absent>"), want);
    }
  };
  expect_text(s.camera_make, c.make);
  expect_text(s.camera_model, c.model);
  expect_text(s.date_taken, c.date);
  // Presence is compared first and stops the test on a difference, so the dereferences below
  // cannot hit an empty optional.
  ASSERT_EQ(s.gps_latitude.has_value(), c.lat.has_value());
  ASSERT_EQ(s.gps_longitude.has_value(), c.lon.has_value());
  if (c.lat) {
    EXPECT_NEAR(*s.gps_latitude, *c.lat, 1e-4);
  }
  if (c.lon) {
    EXPECT_NEAR(*s.gps_longitude, *c.lon, 1e-4);
  }
  EXPECT_EQ(read_exif_fields(read_bytes(path)).little_endian, c.little_endian);
}

// The odd make of geodegrees_as_string.jpg follows from two rules. Its three empty components
// display as "", "", "" and the summary then strips the quotes at both ends, which leaves a comma
// and a space, the middle pair of quotes, and again a comma and a space. Trailing blanks, as in
// the PENTAX texts, are kept.
INSTANTIATE_TEST_SUITE_P(
    Cameras, ExifSampleSummary,
    ::testing::Values(
        SampleCase{"sample1.jpg", "NIKON CORPORATION", "NIKON D2H", "2003-11-23 18:07:37", 39.915556, 116.390833, true},
        SampleCase{"samples/has-lens-info.jpg", "Apple", "iPhone 4S", "2014-09-01 15:03:47", 59.332547, 18.064942,
                   false},
        // GPSLatitude stored as ASCII: no position. Make is three NUL bytes.
        SampleCase{"samples/geodegrees_as_string.jpg", ", \"\", ", nullptr, "2014-04-26 19:09:19", std::nullopt,
                   std::nullopt, false},
        SampleCase{"samples/2012-12-19-21-38-40-sep-temple_square1.jpg", "HTC", "ADR6400L", "2012-12-19 21:38:40",
                   40.770339, -111.891222, false},
        SampleCase{"samples/2007-02-02-18-13-29-sep-2007-02-02-18-13-29a.jpg", "PENTAX Corporation ",
                   "PENTAX Optio S5z ", "2007-02-02 18:13:29", std::nullopt, std::nullopt, false},
        SampleCase{"samples/FailedHash-NoDate-sep-remembory.jpg", "Brother", "MFC-7840W", nullptr, std::nullopt,
                   std::nullopt, false},
        SampleCase{"samples/2216-11-15-11-46-51-sep-2216-11-15-11-46-51a.jpg", "EASTMAN KODAK COMPANY",
                   "KODAK EASYSHARE C813 ZOOM DIGITAL CAMERA", "2216-11-15 11:46:51", std::nullopt, std::nullopt,
                   false},
        // No DateTimeOriginal: DateTime (ModifyDate) stands in.
        SampleCase{"samples/f1-exif.jpg", nullptr, nullptr, "2012-11-04 05:42:02", std::nullopt, std::nullopt, false}));

// exiftool, reading the same blocks on its own, agrees on every position. The samples cut off
// after their EXIF segment are first put into a complete JPEG, which exiftool insists on.
TEST(ExifSamples, PositionsAgreeWithExiftool) {
  REQUIRE_GOEXIF();
  REQUIRE_TOOL("exiftool");
  TempDir dir;
  // The seven entries here are the program and its options. The count check below subtracts this 7
  // to get the number of files, so adding an option means changing it there too. -j asks for JSON
  // and -n for plain numbers instead of formatted degrees.
  std::vector<std::string> argv = {"exiftool", "-j", "-n", "-q", "-q", "-GPSLatitude", "-GPSLongitude"};
  for (const auto& p : goexif_samples()) {
    const auto name = p.filename().string();
    if (name == "geodegrees_as_string.jpg") continue;  // exiftool reads degrees stored as ASCII; we must not
    // Only the first EXIF segment is carried over, which is also the one our reader uses, so both
    // programs look at the same block.
    const auto seg = orvanta::testing::first_exif_segment(read_bytes(p));
    ASSERT_FALSE(seg.empty()) << p;
    write_bytes(dir / name, orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(), seg));
    argv.push_back((dir / name).string());
  }
  auto j = json::parse(orvanta::testing::run_tool(argv));
  ASSERT_EQ(j.size(), argv.size() - 7);
  int with_gps = 0;
  for (const auto& item : j) {
    const auto file = item["SourceFile"].get<std::string>();
    auto r = read_exif_summary(file);
    ASSERT_TRUE(r.ok()) << file;
    const auto& s = *r.value;
    if (item.contains("GPSLatitude") && item["GPSLatitude"].is_number()) {
      // Counted so that the test cannot pass without comparing positions: if exiftool reported
      // none, the loop would only check absences, and the minimum after it would fail.
      ++with_gps;
      ASSERT_TRUE(s.gps_latitude && s.gps_longitude) << file;
      // Both sides compute from the same stored fractions, so the tolerance can be far tighter
      // than the 1e-4 used for the rounded table values.
      EXPECT_NEAR(*s.gps_latitude, item["GPSLatitude"].get<double>(), 1e-9) << file;
      EXPECT_NEAR(*s.gps_longitude, item["GPSLongitude"].get<double>(), 1e-9) << file;
    } else {
      EXPECT_FALSE(s.gps_latitude.has_value()) << file;
    }
  }
  EXPECT_GE(with_gps, 4);
}

// Reading, writing and reading again gives the same fields (less the ones the writer manages).
TEST(ExifSamples, WriteReadRoundTripOverAllSamples) {
  REQUIRE_GOEXIF();
  // Brings both lists into one order before they are compared, since the writer may arrange fields
  // differently from the camera. The sort is stable, so fields with the same directory, group and
  // tag keep their relative order, and a swap among such duplicates would still be noticed.
  auto normal = [](std::vector<ExifField> v) {
    std::stable_sort(v.begin(), v.end(), [](const ExifField& a, const ExifField& b) {
      return std::tie(a.ifd_index, a.tag_group, a.tag_number) < std::tie(b.ifd_index, b.tag_group, b.tag_number);
    });
    return v;
  };
  for (const auto& p : goexif_samples()) {
    auto first = read_exif_fields(read_bytes(p));
    ASSERT_FALSE(first.fields.empty()) << p;
    ExifWriter w;
    for (const auto& f : first.fields) w.add(f);
    // The byte order of the source is passed on, and the check after parsing makes sure the block
    // really came out that way.
    auto block = w.write(first.little_endian);
    ASSERT_TRUE(block.ok()) << p << ": " << block.error;
    auto again = parse_tiff_block(*block.value);
    ASSERT_TRUE(again.ok()) << p << ": " << again.error;
    EXPECT_EQ(again.value->little_endian, first.little_endian);
    EXPECT_EQ(normal(again.value->fields), normal(kept_fields(first.fields))) << p;
  }
}

// ---- containers ----

std::string be32s(std::uint32_t v) {
  // The braces build the string from a list of exactly four characters, so zero bytes are kept: 8
  // gives 00 00 00 08. A C string would end at the first zero.
  return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}
std::string le32s(std::uint32_t v) {
  return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}
std::string box(const std::string& type, const std::string& body) {
  // The size field counts itself and the type, 4 + 4 bytes, besides the body, so an empty body
  // gives 8.
  return be32s(std::uint32_t(body.size() + 8)) + type + body;
}

std::string png_with(const std::string& exif_payload) {
  auto chunk = [](const std::string& type, const std::string& data) {
    // The length covers the data alone, without type or checksum. The checksum stays four zero
    // bytes, so these files are readable only as long as the reader does not verify it.
    return be32s(std::uint32_t(data.size())) + type + data + std::string(4, '\0');
  };
  // Two 4-byte dimensions and five more bytes make the 13 of an IHDR. The explicit length 5 is
  // needed because the literal contains zero bytes.
  std::string ihdr = be32s(1) + be32s(1) + std::string("\x08\x02\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("eXIf", exif_payload) +
         chunk("IDAT", std::string(10, 'x')) + chunk("IEND", "");
}
std::string webp_with(const std::string& exif_payload) {
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string c = type + le32s(std::uint32_t(data.size())) + data;
    // RIFF chunks start at even offsets: odd data gets one pad byte that the length field does not
    // count.
    if (data.size() & 1) c += '\0';
    return c;
  };
  // The three bytes of ICCP force a pad byte right before EXIF. A reader that forgets the padding
  // would look for the next chunk one byte too early and miss it.
  std::string body = "WEBP" + chunk("VP8X", std::string(10, '\0')) + chunk("ICCP", "odd") + chunk("EXIF", exif_payload);
  return "RIFF" + le32s(std::uint32_t(body.size())) + body;
}
// Builds a HEIF file whose EXIF is an item in mdat, reached through meta: iinf says which item is
// of type Exif, and iloc says where its bytes are. Both use item ID 1, and that match is what
// links them. The brands argument fills the compatible brands of ftyp.
std::string heif_with(const std::string& tiff, const std::string& brands) {
  const std::string ftyp = box("ftyp", "heic" + be32s(0) + brands);
  // The leading 6 is the number of bytes between this field and the TIFF header, here the length
  // of "Exif" and two zeros, so a reader has to skip 4 + 6 bytes to reach the block.
  const std::string item = be32s(6) + std::string("Exif\0\0", 6) + tiff;
  std::string infe = box("infe", std::string("\x02\0\0\0", 4) + std::string("\0\x01", 2) + std::string("\0\0", 2) +
                                     "Exif" + std::string(1, '\0'));
  std::string iinf = box("iinf", std::string(4, '\0') + std::string("\0\x01", 2) + infe);
  // iloc v0, offset and length 4 bytes, one item with one extent; the offset is patched below.
  auto iloc_for = [&](std::uint32_t off) {
    return box("iloc", std::string(4, '\0') + std::string("\x44\x00", 2) + std::string("\0\x01", 2) +
                           std::string("\0\x01", 2) + std::string("\0\0", 2) + std::string("\0\x01", 2) + be32s(off) +
                           be32s(std::uint32_t(item.size())));
  };
  const std::string hdlr = box("hdlr", std::string(8, '\0') + "pict" + std::string(13, '\0'));
  auto meta_for = [&](std::uint32_t off) { return box("meta", std::string(4, '\0') + hdlr + iinf + iloc_for(off)); };
  // The item's offset is needed inside meta, yet it depends on meta's size. That size does not
  // change with the offset, which always takes four bytes, so a trial build with 0 measures it.
  // The 8 is the header of mdat, which the offset must pass to land on the item.
  const std::size_t before = ftyp.size() + meta_for(0).size() + 8;
  return ftyp + meta_for(std::uint32_t(before)) + box("mdat", item);
}

TEST(ExifContainers, EveryKnownContainerGivesTheSameSummary) {
  TempDir dir;
  // The same fields in both byte orders, spread over the containers below, so that neither the
  // wrapping nor the order may change the summary. PNG and WebP are tried with and without the
  // "Exif" prefix before the TIFF header.
  const std::string tiff_mm = block_of(kCamera, false);
  const std::string tiff_ii = block_of(kCamera, true);
  ASSERT_FALSE(tiff_mm.empty());
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a.tif", tiff_mm},
      {"b.tif", tiff_ii},
      {"c.jpg", jpeg_with(tiff_ii)},
      {"d.png", png_with(tiff_mm)},
      {"e.png", png_with(std::string("Exif\0\0", 6) + tiff_mm)},
      {"f.webp", webp_with(tiff_ii)},
      {"g.webp", webp_with(std::string("Exif\0\0", 6) + tiff_ii)},
      {"h.heic", heif_with(tiff_mm, "mif1heic")},
      {"i.heic", heif_with(tiff_mm, "msf1")},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.bytes);
    auto r = read_exif_summary(dir / c.name);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error;
    EXPECT_EQ(r.value->camera_make, "Canon") << c.name;
    EXPECT_EQ(r.value->camera_model, "Canon EOS 5D") << c.name;
    EXPECT_EQ(r.value->date_taken, "2023-06-15 14:30:22") << c.name;
    ASSERT_TRUE(r.value->gps_latitude.has_value()) << c.name;
    EXPECT_NEAR(*r.value->gps_latitude, -28.682, 1e-9) << c.name;
    EXPECT_FALSE(r.value->gps_longitude.has_value()) << c.name;
  }
}

TEST(ExifContainers, FailuresNameTheirCause) {
  TempDir dir;
  const std::string tiff = block_of(kCamera);
  std::string two = orvanta::testing::make_jpeg();
  // The first EXIF segment is the one read; the second (an unreadable one) is never looked at.
  two = orvanta::testing::insert_after_app0(two, app1_exif(tiff) + app1_exif("garbage!"));
  // Same box layout as in heif_with(), but with video brands: an ftyp box alone must not make a
  // file count as HEIF.
  std::string mp4 = box("ftyp", "isom" + be32s(0) + "isomavc1mp41") + box("mdat", "xxxx");
  // In plain.png the chunk type is overwritten in place: the signature takes 8 bytes and IHDR 4 +
  // 4 + 13 + 4 = 25, so the next chunk's length is at 33 and its type at 37. The position holds
  // only as long as png_with() puts eXIf right after IHDR.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // nullptr: reads fine
  } cases[] = {
      {"movie.mp4", mp4, "读取EXIF失败: Unknown image format"},
      {"text.txt", "hello world, not an image", "读取EXIF失败: Unknown image format"},
      {"empty.jpg", "", "读取EXIF失败: Unknown image format"},
      {"plain.jpg", orvanta::testing::make_jpeg(), "读取EXIF失败: no EXIF segment in the JPEG"},
      {"plain.png", png_with("").replace(37, 4, "tEXt"), "读取EXIF失败: no eXIf chunk in the PNG"},
      {"two.jpg", two, nullptr},
      {"cut.jpg", jpeg_with(tiff).substr(0, 40), "读取EXIF失败: EXIF segment cut off"},
  };
  for (const auto& c : cases) {
    write_bytes(dir / c.name, c.bytes);
    auto r = read_exif_summary(dir / c.name);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error, c.error) << c.name;
      // The field reader takes the bytes directly and has no error text, so each failure must show
      // as an empty list with the default byte order.
      auto f = read_exif_fields(c.bytes);
      EXPECT_TRUE(f.fields.empty());
      EXPECT_FALSE(f.little_endian);
    } else {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error;
      EXPECT_EQ(r.value->camera_make, "Canon");
    }
  }
  auto missing = read_exif_summary(dir / "nope.jpg");
  EXPECT_EQ(missing.error, "打开文件失败: No such file or directory");
  auto folder = read_exif_summary(dir.path());
  // Opening a directory fails with a system text that is not pinned here; only the prefix is.
  EXPECT_EQ(folder.error.rfind("打开文件失败: ", 0), 0u);
}

// ---- strictness ----

TEST(ExifStrictness, AnyBrokenDirectoryFailsTheWholeBlock) {
  // IFD0: Make (inline "ab\0"? no: 6 bytes out of line), then an Exif sub-directory.
  const std::vector<ExifField> fields = {
      field(0, TagGroup::Tiff, tag::Make, ascii({"Canon"})),
      field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"2023:06:15 14:30:22"})),
      field(1, TagGroup::Tiff, 0x0103, shorts({6}))};
  for (bool le : {false, true}) {
    const std::string good = block_of(fields, le);
    ASSERT_TRUE(parse_tiff_block(good).ok());
    // Bytes 4 to 7 of the header hold the offset of IFD0, in the block's own byte order. The other
    // positions are counted from it.
    const std::uint32_t ifd0 = get32(good, 4, le);
    // IFD0 entries: Make (0x010F), ExifIFDPointer (0x8769); then the next-IFD offset.
    const std::size_t make_entry = ifd0 + 2, ptr_entry = ifd0 + 2 + 12, next_at = ifd0 + 2 + 24;
    // Each case breaks one thing in a block known to be good. "value past the end" moves the 6
    // bytes of Make to 2 bytes before the end, so only its tail lies outside. "cut in the middle"
    // leaves the entry count and 8 of the first entry's 12 bytes.
    struct Case {
      const char* what;
      std::function<void(std::string&)> damage;
    } cases[] = {
        {"header", [&](std::string& b) { b[2] = 0x2B; }},
        {"first IFD past the end", [&](std::string& b) { put32(b, 4, std::uint32_t(b.size()), le); }},
        {"entry count past the end", [&](std::string& b) { put16(b, ifd0, 0xFFFF, le); }},
        {"value past the end", [&](std::string& b) { put32(b, make_entry + 8, std::uint32_t(b.size() - 2), le); }},
        {"count overflowing 32 bits",
         [&](std::string& b) {
           // A DOUBLE takes 8 bytes, so the size is 0xFFFFFFFF × 8 = 34,359,738,360. In 32 bits it
           // would wrap to 0xFFFFFFF8, and adding an offset of 8 or more would wrap again to a
           // small end that seems to fit. The check needs wider arithmetic to refuse it.
           put16(b, make_entry + 2, 12, le);  // DOUBLE
           put32(b, make_entry + 4, 0xFFFFFFFF, le);
         }},
        {"sub-directory past the end", [&](std::string& b) { put32(b, ptr_entry + 8, 0xFFFFFFF0, le); }},
        {"sub-directory pointer of type SHORT", [&](std::string& b) { put16(b, ptr_entry + 2, 3, le); }},
        {"sub-directory pointing at IFD0", [&](std::string& b) { put32(b, ptr_entry + 8, ifd0, le); }},
        {"next IFD looping to IFD0", [&](std::string& b) { put32(b, next_at, ifd0, le); }},
        {"next IFD past the end", [&](std::string& b) { put32(b, next_at, std::uint32_t(b.size() + 100), le); }},
        {"cut in the middle", [&](std::string& b) { b.resize(ifd0 + 10); }},
    };
    for (const auto& c : cases) {
      // A fresh copy for each case keeps the damage from adding up, so a failure points to one
      // cause.
      std::string bad = good;
      c.damage(bad);
      auto r = parse_tiff_block(bad);
      EXPECT_FALSE(r.ok()) << c.what << (le ? " II" : " MM");
      // Fields parsed before the damaged spot must not leak out: Make stays intact in several
      // cases, and the list must still be empty.
      EXPECT_TRUE(read_exif_fields(jpeg_with(bad)).fields.empty()) << c.what;
    }
  }
}

// A big-endian block: header, one IFD0 of UNDEFINED entries (tag, count, offset), zero padding
// up to `size` bytes.
std::string shared_value_block(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries, std::size_t size) {
  std::string b("MM\0\x2A\0\0\0\x08", 8);
  // The minimum is header 8, count 2, 12 per entry and 4 for the next-IFD offset. That last offset
  // stays zero and ends the chain. The resize must come before the puts, which write into bytes
  // that have to exist.
  b.resize(std::max<std::size_t>(size, 8 + 2 + 12 * entries.size() + 4), '\0');
  put16(b, 8, static_cast<std::uint16_t>(entries.size()), false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t e = 10 + 12 * i;
    // Tags rise from 0x1000, so the entries are distinct and in ascending order even though their
    // values overlap.
    put16(b, e, static_cast<std::uint16_t>(0x1000 + i), false);
    // Type 7 is UNDEFINED with one byte per element, so an entry's count is also its size in
    // bytes.
    put16(b, e + 2, 7, false);
    put32(b, e + 4, entries[i].first, false);
    put32(b, e + 8, entries[i].second, false);
  }
  return b;
}

// Entries that point at the same bytes decode to no more than twice the block: a small file
// must not cost gigabytes (5,459 entries of 65,527 bytes each in one APP1 decoded to 357 MB).
TEST(ExifStrictness, WhatABlockDecodesToIsBounded) {
  // Exactly at the bound: two entries (12 bytes each) and their values fill twice the block.
  const std::size_t size = 1000;
  // With a size of 1000, first is 992 and second is 2000 - 24 - 992 = 984, so entries and values
  // add up to exactly 2000. The first value runs from offset 8 to the very end of the block.
  const std::uint32_t first = size - 8, second = 2 * size - 2 * kDecodedEntryCost - first;
  auto at_bound = parse_tiff_block(shared_value_block({{first, 8}, {second, 8}}, size));
  ASSERT_TRUE(at_bound.ok()) << at_bound.error;
  EXPECT_EQ(at_bound.value->fields.size(), 2u);
  // One byte more makes 2001. The value still ends inside the block, at 8 + 985 = 993, so the
  // bound is the only rule that can refuse it.
  auto over = parse_tiff_block(shared_value_block({{first, 8}, {second + 1, 8}}, size));
  EXPECT_FALSE(over.ok());
  EXPECT_EQ(over.error, "values add up to more than 2 times the block");

  // One APP1 of shared values: no fields, and the rewrite refuses rather than replaces it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> many(2000, {40000, 0});
  const std::string bomb = jpeg_with(shared_value_block(many, 40000));
  EXPECT_TRUE(read_exif_fields(bomb).fields.empty());
  // The callback changes nothing, so the error comes from the block that cannot be parsed, not
  // from an edit.
  EXPECT_EQ(rewrite_exif_fields(bomb, [](std::vector<ExifField>&) {}).error,
            "EXIF数据解析失败，已跳过以保护原有元数据");

  // A TIFF file is the block itself: the summary answers an error text.
  TempDir dir;
  write_bytes(dir / "bomb.tif",
              shared_value_block(std::vector<std::pair<std::uint32_t, std::uint32_t>>(1000, {60000, 0}), 60000));
  auto summary = read_exif_summary(dir / "bomb.tif");
  EXPECT_EQ(summary.error, "读取EXIF失败: values add up to more than 2 times the block");

  // Every real sample stays well inside the bound.
  for (const auto& p : goexif_samples()) EXPECT_FALSE(read_exif_fields(read_bytes(p)).fields.empty()) << p;
}

TEST(ExifStrictness, UnknownTypesAreKeptAndEmptyAsciiIsEmpty) {
  std::string b =
      block_of({field(0, TagGroup::Tiff, 0x1234, shorts({7, 8})), field(0, TagGroup::Tiff, 0x1235, ascii({}))});
  const std::uint32_t ifd0 = get32(b, 4, false);
  // Overwrites the type of the first entry: 2 bytes of entry count, then 2 bytes of tag. The entry
  // count and the second entry stay as they were, which shows that an unknown type does not stop
  // the parse.
  put16(b, ifd0 + 2 + 2, 99, false);  // type code 99
  auto r = parse_tiff_block(b);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.value->fields.size(), 2u);
  // The size of an element of an unknown type is not known, so the value cannot be decoded. What
  // is kept is the type, the count 2 of the former shorts, and the position of the entry's value
  // field in the block, not the content of that field.
  EXPECT_EQ(r.value->fields[0].value, ExifValue(UnknownValue{99, 2, ifd0 + 2 + 8}));
  EXPECT_EQ(r.value->fields[1].value, ascii({}));
}

TEST(ExifStrictness, ParseOrderPutsSubDirectoriesAfterTheirParentAndDropsPointers) {
  const std::vector<ExifField> fields = {
      field(0, TagGroup::Tiff, tag::Make, ascii({"A"})),
      field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"2023:06:15 14:30:22"})),
      field(0, TagGroup::Interop, 1, ascii({"R98"})),
      field(0, TagGroup::Gps, tag::GPSLatitudeRef, ascii({"N"})),
      field(1, TagGroup::Tiff, 0x0103, shorts({6})),
      field(1, TagGroup::Gps, tag::GPSLatitudeRef, ascii({"S"})),
  };
  auto r = parse_tiff_block(block_of(fields));
  ASSERT_TRUE(r.ok()) << r.error;
  // Comparing whole lists checks order and content at once: a pointer entry left in the result
  // would be an extra field and fail here.
  EXPECT_EQ(r.value->fields, fields);
  // GPS of the thumbnail is never consulted.
  EXPECT_EQ(read_tag_text(*r.value, tag::GPSLatitudeRef, TagGroup::Gps), "N");
}

// ---- display texts ----

struct DisplayCase {
  const char* what;
  // The tag and its group matter as much as the value: the same text displays differently as a
  // date, as a GPS reference or as plain ASCII.
  ExifField field;
  std::string text;
};

class ExifDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ExifDisplay, FollowsTheRules) { EXPECT_EQ(display_text(GetParam().field), GetParam().text); }

// Each part is one NUL-separated component of the ASCII value, so a trailing empty part stands for
// extra NUL padding.
ExifField dto(std::vector<std::string> parts) {
  return field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii(std::move(parts)));
}
ExifField make(std::vector<std::string> parts) { return field(0, TagGroup::Tiff, tag::Make, ascii(std::move(parts))); }
ExifField lat_ref(std::vector<std::string> parts) {
  return field(0, TagGroup::Gps, tag::GPSLatitudeRef, ascii(std::move(parts)));
}

// A date needs digits and colons in the first 19 bytes; what follows is dropped and ranges are not
// checked, so month 99 passes. Blank dates give "unknown", and other shapes fall back to quoted
// text. In quoted text, quotes and backslashes are escaped, and bytes outside printable ASCII
// become \x and two hex digits, so one Chinese character yields three escapes. A reference loses
// its quotes only as a capital letter on its own in the Gps group.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExifDisplay,
    ::testing::Values(DisplayCase{"date", dto({"2023:06:15 14:30:22"}), "2023-06-15 14:30:22"},
                      DisplayCase{"DateTime", field(0, TagGroup::Tiff, tag::DateTime, ascii({"2021:01:02 03:04:05"})),
                                  "2021-01-02 03:04:05"},
                      DisplayCase{"DateTimeDigitized",
                                  field(0, TagGroup::Exif, tag::DateTimeDigitized, ascii({"2021:01:02 03:04:05"})),
                                  "2021-01-02 03:04:05"},
                      DisplayCase{"date suffix ignored", dto({"2023:06:15 14:30:22.123+08"}), "2023-06-15 14:30:22"},
                      DisplayCase{"19 spaces", dto({std::string(19, ' ')}), "unknown"},
                      DisplayCase{"blank with colons", dto({"    :  :     :  :  "}), "unknown"},
                      DisplayCase{"18 bytes", dto({"2023:06:15 14:30:2"}), "\"2023:06:15 14:30:2\""},
                      DisplayCase{"dashes stay", dto({"2023-06-15 14:30:22"}), "\"2023-06-15 14:30:22\""},
                      DisplayCase{"no range check", dto({"2023:99:99 99:99:99"}), "2023-99-99 99:99:99"},
                      DisplayCase{"a letter", dto({"2023:06:15 14:30:2x"}), "\"2023:06:15 14:30:2x\""},
                      DisplayCase{"date rule only for date tags", make({"2023:06:15 14:30:22"}),
                                  "\"2023:06:15 14:30:22\""},
                      DisplayCase{"plain", make({"Canon"}), "\"Canon\""},
                      DisplayCase{"NUL padded", make({"", "", ""}), "\"\", \"\", \"\""},
                      DisplayCase{"quote and backslash", make({"a\"b\\c"}), "\"a\\\"b\\\\c\""},
                      DisplayCase{"UTF-8 bytes", make({"南"}), "\"\\xe5\\x8d\\x97\""},
                      DisplayCase{"control byte", make({"a\tb\x7f"}), "\"a\\x09b\\x7f\""},
                      DisplayCase{"empty ASCII", make({}), ""}, DisplayCase{"reference letter", lat_ref({"S"}), "S"},
                      DisplayCase{"reference with padding component", lat_ref({"S", ""}), "S"},
                      DisplayCase{"lower-case reference", lat_ref({"s"}), "\"s\""},
                      DisplayCase{"long reference", lat_ref({"South"}), "\"South\""},
                      DisplayCase{"reference rule only in Gps",
                                  field(0, TagGroup::Tiff, tag::GPSLatitudeRef, ascii({"S"})), "\"S\""}));

TEST(ExifSummaryText, MakeAndDateLookups) {
  auto block = [](std::vector<ExifField> f) { return ExifBlock{false, std::move(f)}; };
  // A present DateTimeOriginal wins even when blank; DateTime only when it is absent.
  auto s = summarize(
      block({dto({std::string(19, ' ')}), field(0, TagGroup::Tiff, tag::DateTime, ascii({"2021:01:02 03:04:05"}))}));
  EXPECT_EQ(s.date_taken, "unknown");
  s = summarize(block({field(0, TagGroup::Tiff, tag::DateTime, ascii({"2021:01:02 03:04:05"}))}));
  EXPECT_EQ(s.date_taken, "2021-01-02 03:04:05");
  // Directory 1 describes the thumbnail. Its date and make must not stand in for those missing
  // from the main image.
  s = summarize(block({field(1, TagGroup::Tiff, tag::DateTime, ascii({"2021:01:02 03:04:05"})),
                       field(1, TagGroup::Tiff, tag::Make, ascii({"Thumb"}))}));
  EXPECT_FALSE(s.date_taken.has_value());
  EXPECT_FALSE(s.camera_make.has_value());
  // Quotes are stripped only at the ends.
  s = summarize(block({make({"say \"hi\""})}));
  EXPECT_EQ(s.camera_make, "say \\\"hi\\");
  s = summarize(block({dto({"2023-06-15 14:30:22"})}));
  // The dashed form fails the date rule and is displayed in quotes; the summary strips them, so
  // the result looks like a converted date.
  EXPECT_EQ(s.date_taken, "2023-06-15 14:30:22");
}

// ---- GPS ----

struct GpsCase {
  const char* what;
  ExifValue coordinate;
  std::optional<std::vector<std::string>> reference;
  std::optional<double> degrees;
};

class ExifGps : public ::testing::TestWithParam<GpsCase> {};

TEST_P(ExifGps, ConvertsOrIsAbsent) {
  const auto& c = GetParam();
  ExifBlock b;
  b.fields.push_back(field(0, TagGroup::Gps, tag::GPSLatitude, c.coordinate));
  // Without a reference the field is left out altogether, which is a different case from a
  // reference with an empty text.
  if (c.reference) b.fields.push_back(lat_ref(*c.reference));
  auto got = read_gps_coordinate(b, tag::GPSLatitude, tag::GPSLatitudeRef);
  ASSERT_EQ(got.has_value(), c.degrees.has_value()) << c.what;
  if (c.degrees) {
    EXPECT_NEAR(*got, *c.degrees, 1e-12) << c.what;
  }
}

// 28 degrees, 40 minutes and 552000/10000 = 55.2 seconds: 28 + 0.666667 + 0.015333 = 28.682.
const ExifValue k28 = RationalValue{{{28, 1}, {40, 1}, {552000, 10000}}};

// Only a first component of exactly "S" negates; "s" and "South" leave the value positive. Missing
// minutes or seconds count as zero, and elements after the third are ignored: 30 + 15/60 + 36/3600
// = 30.26 whatever the fourth says. One zero denominator drops the whole coordinate instead of
// just that part, and a signed rational is refused even when its value is plausible.
INSTANTIATE_TEST_SUITE_P(
    Table, ExifGps,
    ::testing::Values(
        GpsCase{"N", k28, std::vector<std::string>{"N"}, 28.682},
        GpsCase{"S", k28, std::vector<std::string>{"S"}, -28.682},
        GpsCase{"S with NUL padding", k28, std::vector<std::string>{"S", ""}, -28.682},
        GpsCase{"lower-case s", k28, std::vector<std::string>{"s"}, 28.682},
        GpsCase{"South", k28, std::vector<std::string>{"South"}, 28.682},
        GpsCase{"no reference", k28, std::nullopt, 28.682},
        GpsCase{"one element", RationalValue{{{30, 1}}}, std::nullopt, 30.0},
        GpsCase{"two elements", RationalValue{{{30, 1}, {15, 1}}}, std::nullopt, 30.25},
        GpsCase{"four elements", RationalValue{{{30, 1}, {15, 1}, {36, 1}, {99, 1}}}, std::nullopt, 30.26},
        GpsCase{"empty", RationalValue{}, std::nullopt, std::nullopt},
        GpsCase{"zero denominator", RationalValue{{{0, 0}, {0, 0}, {0, 0}}}, std::nullopt, std::nullopt},
        GpsCase{"zero denominator in seconds", RationalValue{{{30, 1}, {15, 1}, {5, 0}}}, std::nullopt, std::nullopt},
        GpsCase{"SRATIONAL", SRationalValue{{{30, 1}}}, std::nullopt, std::nullopt},
        GpsCase{"ASCII", AsciiValue{{"52,00000,50,00000,34,01180"}}, std::nullopt, std::nullopt}));

TEST(ExifGps, OnlyThePrimaryImageCounts) {
  ExifBlock b;
  // The value is the one that converts in the table above, so the directory index 1 is the only
  // reason for it to be absent.
  b.fields.push_back(field(1, TagGroup::Gps, tag::GPSLatitude, k28));
  EXPECT_FALSE(read_gps_coordinate(b, tag::GPSLatitude, tag::GPSLatitudeRef).has_value());
}

}  // namespace
}  // namespace orvanta::metadata
