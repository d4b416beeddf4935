/*
 * Exercises the functions that rewrite JPEG metadata: setting the capture date, writing GPS
 * coordinates and stripping. A fixture test places a source photo in one temporary directory, has
 * the result written to a second one, then reads it back through the project's own EXIF reader or
 * through exiftool and exiv2 as independent witnesses. Refused inputs are checked from two sides:
 * the exact error text, and in most cases the absence of a target file. The messages are compared
 * literally, so rewording one in the implementation means changing it here too.
 */
#include "metadata/photo_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>

#include "metadata/exif_summary.h"
#include "metadata/exif_test_util.h"
#include "metadata/jpeg_segments.h"
#include "support/photos.h"
#include "util/json.h"

namespace orvanta::metadata {
namespace {

using namespace test;
using orvanta::testing::read_bytes;
using orvanta::testing::run_tool;
using orvanta::testing::segments;
using orvanta::testing::TempDir;
using orvanta::testing::write_bytes;
namespace fs = std::filesystem;

// exiftool's reading of one file: {"Group:Tag": value}.
json exiftool_json(const fs::path& p) {
  // With -n exiftool prints raw numbers instead of formatted text, so GPS values can be read as
  // doubles; -G1 puts the specific group in front of each tag name, which separates IFD0 from
  // ExifIFD.
  auto out = run_tool({"exiftool", "-j", "-G1", "-a", "-n", p.string()});
  // Passing false turns parse exceptions off. Unparsable output then gives a discarded value,
  // which is not an array, and the caller gets an empty object whose lookups fail the expectation.
  auto j = json::parse(out, nullptr, false);
  return j.is_array() && !j.empty() ? j[0] : json::object();
}

// Reduces a JPEG to its marker codes in file order, so that two layouts can be compared without
// regard to payloads.
std::vector<unsigned> codes(const std::string& jpeg) {
  std::vector<unsigned> out;
  for (const auto& s : segments(jpeg)) out.push_back(s.code);
  return out;
}

// Source and target live in separate directories, so a copy can carry the same file name as its
// source. GoogleTest builds a new fixture for each test, hence equal names in different tests do
// not collide.
class PhotoOps : public ::testing::Test {
 protected:
  // The sample gets a new name because the "filename" source takes the date from it. Without an
  // overwrite option copy_file throws if the destination exists, so a name can be used once per
  // test.
  fs::path copy_sample(const std::string& sample, const std::string& as) {
    const fs::path p = dir / as;
    fs::copy_file(orvanta::testing::kGoexifDir / sample, p);
    return p;
  }
  // Returns the path so that a file can be created right inside a case table or a call.
  fs::path put(const std::string& name, const std::string& bytes) {
    write_bytes(dir / name, bytes);
    return dir / name;
  }
  TempDir dir;
  TempDir out;
};

TEST_F(PhotoOps, FixDateFromTheFileNameKeepsEverythingElse) {
  REQUIRE_GOEXIF();
  REQUIRE_TOOL("exiftool");
  const auto src = copy_sample("sample1.jpg", "IMG_20230615_143022.jpg");
  // Read before the call, since the later comparison with the source would miss an edit made in
  // place if both sides were read afterwards.
  const std::string before = read_bytes(src);
  const auto target = out / "IMG_20230615_143022.jpg";
  auto st = fix_date_taken(src, target, "filename", std::nullopt);
  ASSERT_TRUE(st.ok()) << st.error;
  EXPECT_TRUE(read_bytes(src) == before);  // the source is untouched
  const auto j = exiftool_json(target);
  // The digits 20230615_143022 in the name become 2023:06:15 14:30:22, and both the original and
  // the digitized date receive it.
  EXPECT_EQ(j["ExifIFD:DateTimeOriginal"], "2023:06:15 14:30:22");
  EXPECT_EQ(j["ExifIFD:CreateDate"], "2023:06:15 14:30:22");
  // IFD0's own date is compared with the source's, not with a constant: a date fix changes the two
  // dates in the Exif directory and leaves this one alone.
  EXPECT_EQ(j["IFD0:ModifyDate"], exiftool_json(src)["IFD0:ModifyDate"]);
  EXPECT_EQ(j["IFD0:Make"], "NIKON CORPORATION");
  EXPECT_NEAR(j["GPS:GPSLatitude"].get<double>(), 39.9155555, 1e-6);
  // XMP, Photoshop and every other segment stay byte for byte.
  const std::string written = read_bytes(target);
  EXPECT_TRUE(orvanta::testing::without_exif(written) == orvanta::testing::without_exif(before));
  EXPECT_TRUE(orvanta::testing::decodes_cleanly(written));
}

// The name holds a date but no time of day, so the time becomes midnight. With no existing block
// to take the byte order from, the new one is big-endian.
TEST_F(PhotoOps, FixDateOnAJpegWithoutExif) {
  const auto src = put("20230615.jpg", orvanta::testing::make_jpeg());
  ASSERT_TRUE(fix_date_taken(src, out / "a.jpg", "filename", std::nullopt).ok());
  auto f = read_exif_fields(read_bytes(out / "a.jpg"));
  EXPECT_FALSE(f.little_endian);
  EXPECT_EQ(f.fields,
            (std::vector<ExifField>{field(0, TagGroup::Exif, tag::DateTimeOriginal, ascii({"2023:06:15 00:00:00"})),
                                    field(0, TagGroup::Exif, tag::DateTimeDigitized, ascii({"2023:06:15 00:00:00"}))}));
  // IFD0 holds only the pointer to the Exif directory.
  const std::string block = orvanta::testing::first_exif_segment(read_bytes(out / "a.jpg")).substr(10);
  // The 10 bytes cut off are the marker (2), the length (2) and "Exif\0\0" (6), so the block
  // starts at the TIFF header. That header takes 8 bytes, which puts IFD0's entry count at offset
  // 8 and the tag of its first entry at offset 10; false selects big-endian reading.
  EXPECT_EQ(get16(block, 8, false), 1);
  EXPECT_EQ(get16(block, 10, false), tag::ExifIFDPointer);
}

TEST_F(PhotoOps, FixDateSourcesAndRefusals) {
  const auto plain = put("IMG_20230615_143022.jpg", orvanta::testing::make_jpeg());
  // The content is no image at all: the refusal has to come from the extension alone.
  const auto png = put("photo.png", "not looked at");
  // The accepted rows cover a real leap day and a time without leading zeros, where 2023:6:5 1:2:3
  // is written as 2023:06:05 01:02:03. The refused ones cover 30 February, a missing time, a
  // source name in the wrong case, and files that are missing, truncated, undated or not JPEG by
  // name.
  struct Case {
    fs::path src;
    const char* source;
    std::optional<std::string> time;
    const char* error;    // nullptr: success
    const char* written;  // the date written on success
  } cases[] = {
      {plain, "specified", "2024:02:29 08:09:10", nullptr, "2024:02:29 08:09:10"},
      {plain, "specified", "2023:6:5 1:2:3", nullptr, "2023:06:05 01:02:03"},
      {plain, "specified", "2023:02:30 10:00:00", "指定时间无效", nullptr},
      {plain, "specified", std::nullopt, "指定时间无效", nullptr},
      {plain, "FILENAME", std::nullopt, "未知日期来源: FILENAME", nullptr},
      {png, "filename", std::nullopt, "仅支持 JPG 格式", nullptr},
      {put("no_date_here.jpg", orvanta::testing::make_jpeg()), "filename", std::nullopt, "无法从文件名识别日期",
       nullptr},
      {dir / "missing_20230615.jpg", "filename", std::nullopt, "读取文件失败: No such file or directory", nullptr},
      {dir / "missing.jpg", "modified", std::nullopt, "获取文件修改时间失败", nullptr},
      {put("20230101.jpg", "\xFF\xD8\xFF"), "filename", std::nullopt, "不是有效的JPEG文件", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh target for each row, so the check that a refusal leaves no file cannot be upset by
    // the output of an earlier row.
    const auto target = out / ("t" + std::to_string(n++) + ".jpg");
    auto st = fix_date_taken(c.src, target, c.source, c.time);
    if (c.error) {
      // An unexpected success shows up as "<ok>" in the failure message instead of as an empty
      // error.
      EXPECT_EQ((st.ok() ? std::string("<ok>") : st.error), c.error) << c.source;
      EXPECT_FALSE(fs::exists(target));
    } else {
      ASSERT_TRUE(st.ok()) << st.error;
      // read_tag_text returns the date part with dashes, so the expected text has its characters
      // at 4 and 7 replaced: 2024:02:29 08:09:10 is compared as 2024-02-29 08:09:10.
      ExifBlock b{false, read_exif_fields(read_bytes(target)).fields};
      EXPECT_EQ(read_tag_text(b, tag::DateTimeOriginal, TagGroup::Exif),
                std::string(c.written).replace(4, 1, "-").replace(7, 1, "-"));
    }
  }
}

TEST_F(PhotoOps, FixDateFromTheModificationTimeUsesLocalTime) {
  const auto src = put("x.jpg", orvanta::testing::make_jpeg());
  // The first entry is the access time, which UTIME_OMIT leaves as it is; only the modification
  // time is set, to a fixed instant that each zone below renders differently.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {1686839422, 0}};  // 2023-06-15 14:30:22 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned. From here on the pointer
  // serves only to tell whether TZ was set.
  const std::string saved = old ? old : "";
  // One instant, two zones: Shanghai is 8 hours ahead of UTC, so 14:30:22 turns into 22:30:22 on
  // the same day.
  for (auto [tz, want] : {std::pair{"UTC", "2023:06:15 14:30:22"}, std::pair{"Asia/Shanghai", "2023:06:15 22:30:22"}}) {
    setenv("TZ", tz, 1);
    // Makes the C library take up the changed TZ before the next conversion to local time.
    tzset();
    EXPECT_EQ(modified_time_text(src), want) << tz;
    ASSERT_TRUE(fix_date_taken(src, out / (std::string(tz == std::string("UTC") ? "u" : "s") + ".jpg"), "modified",
                               std::nullopt)
                    .ok());
  }
  // An unset TZ means the system's default zone while an empty one does not, so the two states are
  // restored in different ways.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(PhotoOps, UnreadableExifIsNeverReplaced) {
  REQUIRE_GOEXIF();
  for (const auto& p : orvanta::testing::goexif_corrupt()) {
    // The prefix gives every damaged sample a readable date in its name, which leaves the EXIF
    // data as the only ground for refusal.
    const auto src = dir / ("IMG_20230615_" + p.filename().string());
    fs::copy_file(p, src);
    const auto target = out / src.filename();
    // The old fields have to be carried over into a rewritten block. If they cannot be parsed,
    // both writers give up instead of putting a fresh block in their place.
    EXPECT_EQ(fix_date_taken(src, target, "filename", std::nullopt).error, "EXIF数据解析失败，已跳过以保护原有元数据");
    EXPECT_EQ(write_gps(src, target, 1, 2).error, "EXIF数据解析失败，已跳过以保护原有元数据");
    // The strip's first pass may already stop at the damaged segment; either way nothing is written.
    EXPECT_FALSE(strip_exif(src, target, {false, true, false, false, false}).ok());
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(PhotoOps, WriteGpsAsExiftoolAndExiv2ReadIt) {
  REQUIRE_GOEXIF();
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("exiv2");
  const auto src = copy_sample("sample1.jpg", "beijing.jpg");
  const auto target = out / "nanchang.jpg";
  // 0.682 of a degree is 40.92 minutes and 0.92 of a minute is 55.2 seconds, stored as
  // 552000/10000. For the longitude, 0.8579 gives 51.474 minutes and then 28.44 seconds, stored as
  // 284400/10000.
  ASSERT_TRUE(write_gps(src, target, 28.682, 115.8579).ok());
  const auto j = exiftool_json(target);
  EXPECT_EQ(j["GPS:GPSVersionID"], "2 2 0 0");
  EXPECT_EQ(j["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(j["GPS:GPSLongitudeRef"], "E");
  // The tolerance can be this tight because both coordinates come out as whole ten-thousandths of
  // a second, so nothing is lost in the conversion.
  EXPECT_NEAR(j["GPS:GPSLatitude"].get<double>(), 28.682, 1e-9);
  EXPECT_NEAR(j["GPS:GPSLongitude"].get<double>(), 115.8579, 1e-9);
  // Exactly the five new fields, with the values the conversion prescribes.
  std::vector<ExifField> gps;
  for (const auto& f : read_exif_fields(read_bytes(target)).fields) {
    // Fields of other groups are left out, so the comparison below fails on any surplus or
    // leftover GPS field as well as on a wrong one.
    if (f.tag_group == TagGroup::Gps) gps.push_back(f);
  }
  EXPECT_EQ(gps, (std::vector<ExifField>{
                     field(0, TagGroup::Gps, tag::GPSVersionID, ByteValue{{2, 2, 0, 0}}),
                     field(0, TagGroup::Gps, tag::GPSLatitudeRef, ascii({"N"})),
                     field(0, TagGroup::Gps, tag::GPSLatitude, rationals({{28, 1}, {40, 1}, {552000, 10000}})),
                     field(0, TagGroup::Gps, tag::GPSLongitudeRef, ascii({"E"})),
                     field(0, TagGroup::Gps, tag::GPSLongitude, rationals({{115, 1}, {51, 1}, {284400, 10000}})),
                 }));
  // The layout exiv2 sees: the new EXIF segment right after APP0, XMP and Photoshop kept.
  const auto layout = run_tool({"exiv2", "-pS", target.string()});
  std::vector<std::string> markers;
  std::istringstream lines(layout);
  for (std::string line; std::getline(lines, line);) {
    // In exiv2's table the marker's name follows its hexadecimal code, so a word starting with
    // 0xff makes the loop read one more word as the name. APPn and SOS are kept; tables and frame
    // headers are of no interest here.
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w.rfind("0xff", 0) == 0 && words >> w && (w.rfind("APP", 0) == 0 || w == "SOS")) markers.push_back(w);
    }
  }
  EXPECT_EQ(markers, (std::vector<std::string>{"APP0", "APP1", "APP13", "APP1", "APP14", "SOS"})) << layout;
  EXPECT_NE(layout.find("Exif"), std::string::npos);
  // The same codes in the same order show that the old EXIF segment was replaced and no second one
  // was added.
  EXPECT_EQ(codes(read_bytes(target)), codes(read_bytes(src)));
}

// exiftool's structure check finds nothing in a rewritten copy that the source did not have.
TEST_F(PhotoOps, ExiftoolValidatesTheRewrittenStructure) {
  REQUIRE_GOEXIF();
  REQUIRE_TOOL("exiftool");
  // Collects the distinct warnings of one file. The summary line with the warning count and a
  // plain "OK" are dropped; as a set, the result ignores order and repetition.
  auto warnings = [](const fs::path& p) {
    std::set<std::string> out;
    std::istringstream lines(run_tool({"exiftool", "-validate", "-warning", "-a", "-s3", p.string()}));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Warnings") == std::string::npos && line != "OK") out.insert(line);
    }
    return out;
  };
  int checked = 0;
  for (const auto& p : orvanta::testing::goexif_samples()) {
    const auto segs = segments(read_bytes(p));
    // 0xDA is the start of scan, where the segment list of a complete sample ends.
    if (segs.empty() || segs.back().code != 0xDA) continue;  // the cut-off samples
    const auto target = out / p.filename();
    ASSERT_TRUE(write_gps(p, target, -33.8688, 151.2093).ok()) << p;
    const auto allowed = warnings(p);
    // Compared one way only: the copy may lose warnings the source had but must not gain any.
    for (const auto& w : warnings(target)) EXPECT_TRUE(allowed.count(w)) << p << ": " << w;
    ++checked;
  }
  // Keeps the test from passing on nothing if the samples are absent or too many of them are
  // skipped.
  EXPECT_GE(checked, 11);
}

// Reads each result back and checks the field count and both hemisphere letters. The rich source
// carries GPS tags 6 and 7 in the first directory and tag 6 in the second, none of which may
// survive.
TEST_F(PhotoOps, WriteGpsRangesAndReferences) {
  const auto src = put("a.jpg", orvanta::testing::make_jpeg());
  // A GPS directory with more than the five fields: all of it goes.
  const auto rich =
      put("rich.jpg", orvanta::testing::insert_after_app0(
                          orvanta::testing::make_jpeg(),
                          build_exif_segment(block_of({field(0, TagGroup::Gps, 6, rationals({{100, 1}})),
                                                       field(0, TagGroup::Gps, 7, rationals({{1, 1}, {2, 1}, {3, 1}})),
                                                       field(1, TagGroup::Gps, 6, rationals({{5, 1}}))},
                                                      true))));
  // Both limits are inclusive: 90 and -180 pass, 90.0000001 does not. Negative zero counts as
  // north or east. NaN fails every ordered comparison, so a check has to reject it explicitly or
  // by testing for "inside the range". The .png row with a NaN latitude fixes the order: the file
  // type is refused before the coordinates are looked at.
  struct Case {
    fs::path src;
    double lat, lon;
    const char* error;
    const char* lat_ref;
    const char* lon_ref;
  } cases[] = {
      {src, 90, -180, nullptr, "N", "W"},
      {src, -0.0, 180, nullptr, "N", "E"},
      {src, -45.5, -0.0, nullptr, "S", "E"},
      {rich, 1, 2, nullptr, "N", "E"},
      {src, 90.0000001, 0, "纬度超出范围（-90 到 90）", nullptr, nullptr},
      {src, -91, 0, "纬度超出范围（-90 到 90）", nullptr, nullptr},
      {src, std::nan(""), 0, "纬度超出范围（-90 到 90）", nullptr, nullptr},
      {src, 0, 180.0000001, "经度超出范围（-180 到 180）", nullptr, nullptr},
      {src, 0, std::nan(""), "经度超出范围（-180 到 180）", nullptr, nullptr},
      {src, 0, INFINITY, "经度超出范围（-180 到 180）", nullptr, nullptr},
      {put("b.png", "x"), std::nan(""), 0, "仅支持 JPG 格式", nullptr, nullptr},
      {put("c.jpg", "\xFF\xD8\xFF"), 1, 1, "不是有效的JPEG文件", nullptr, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto target = out / ("g" + std::to_string(n++) + ".jpg");
    auto st = write_gps(c.src, target, c.lat, c.lon);
    if (c.error) {
      EXPECT_EQ((st.ok() ? std::string("<ok>") : st.error), c.error) << c.lat << "," << c.lon;
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error;
    auto f = read_exif_fields(read_bytes(target));
    // Five fields is the whole EXIF content in each accepted row, as the plain source has none.
    // The order is version, latitude reference, latitude, longitude reference, longitude, which
    // puts the two letters at indexes 1 and 3.
    ASSERT_EQ(f.fields.size(), 5u);
    EXPECT_EQ(f.fields[1].value, ascii({c.lat_ref}));
    EXPECT_EQ(f.fields[3].value, ascii({c.lon_ref}));
  }
}

// Degrees, minutes and seconds have to come from one rounded total. 28.99999999999 is about
// 0.00000004 seconds short of 29, so it must carry to 29/0/0; rounding the seconds separately
// could yield 28 degrees, 59 minutes and 60 seconds. 1e-9 degrees is 0.036 of the smallest unit
// and rounds to zero.
TEST(GpsRationals, RoundsOnceAndCarries) {
  auto r = [](double v) {
    // Copied into a vector so that the result compares directly with a braced list.
    auto a = gps_rationals(v);
    return std::vector<URational>(a.begin(), a.end());
  };
  EXPECT_EQ(r(28.682), (std::vector<URational>{{28, 1}, {40, 1}, {552000, 10000}}));
  EXPECT_EQ(r(115.8579), (std::vector<URational>{{115, 1}, {51, 1}, {284400, 10000}}));
  EXPECT_EQ(r(28.99999999999), (std::vector<URational>{{29, 1}, {0, 1}, {0, 10000}}));
  EXPECT_EQ(r(1e-9), (std::vector<URational>{{0, 1}, {0, 1}, {0, 10000}}));
  EXPECT_EQ(r(180), (std::vector<URational>{{180, 1}, {0, 1}, {0, 10000}}));
}

TEST_F(PhotoOps, StripEverythingKeepsOnlyTheOrientation) {
  REQUIRE_GOEXIF();
  const auto src = copy_sample("samples/has-lens-info.jpg", "iphone.jpg");
  const auto target = out / "iphone.jpg";
  ASSERT_TRUE(strip_exif(src, target, {true, true, true, true, true}).ok());
  const std::string written = read_bytes(target);
  int exif = 0, xmp = 0, ps = 0;
  for (const auto& s : segments(written)) {
    exif += orvanta::testing::is_exif(s);
    // XMP travels in APP1 just like EXIF, so the code alone does not tell them apart; an APP1 that
    // is not EXIF is counted as XMP here.
    xmp += s.code == 0xE1 && !orvanta::testing::is_exif(s);
    ps += s.code == 0xED;
  }
  EXPECT_EQ(exif, 1);
  EXPECT_EQ(xmp, 0);
  EXPECT_EQ(ps, 0);
  // One EXIF segment survives a full strip because viewers need the orientation to turn the
  // picture upright. It is a new big-endian block holding the value 6 and nothing else.
  auto f = read_exif_fields(written);
  EXPECT_FALSE(f.little_endian);
  EXPECT_EQ(f.fields, std::vector<ExifField>{field(0, TagGroup::Tiff, tag::Orientation, shorts({6}))});
}

// The options are positional flags; the first four stand for EXIF, GPS, camera and XMP, as the
// cases below use them one at a time. Small handmade photos serve where the whole result can be
// predicted, the real sample where untouched data has to survive.
TEST_F(PhotoOps, StripOptionsOneByOne) {
  REQUIRE_GOEXIF();
  const auto sample = copy_sample("sample1.jpg", "s.jpg");
  const std::string sample_bytes = read_bytes(sample);
  const auto no_orientation =
      put("n.jpg", orvanta::testing::insert_after_app0(
                       orvanta::testing::make_jpeg(),
                       build_exif_segment(block_of({field(0, TagGroup::Tiff, tag::Make, ascii({"X"}))}))));
  const auto camera_only =
      put("c.jpg", orvanta::testing::insert_after_app0(
                       orvanta::testing::make_jpeg(),
                       build_exif_segment(block_of({field(0, TagGroup::Tiff, tag::Make, ascii({"X"})),
                                                    field(0, TagGroup::Tiff, tag::Model, ascii({"Y"}))},
                                                   true))));
  const auto plain = put("p.jpg", orvanta::testing::make_jpeg());

  // Only EXIF, no orientation: no EXIF segment at all.
  ASSERT_TRUE(strip_exif(no_orientation, out / "1.jpg", {true, false, false, false, false}).ok());
  // The source was this same bare JPEG with one segment inserted, so removing that segment has to
  // give back the exact bytes.
  EXPECT_TRUE(read_bytes(out / "1.jpg") == orvanta::testing::make_jpeg());

  // Only GPS: the GPS directory goes; camera, dates and the thumbnail stay.
  ASSERT_TRUE(strip_exif(sample, out / "2.jpg", {false, true, false, false, false}).ok());
  const auto after = read_exif_fields(read_bytes(out / "2.jpg"));
  const auto before = read_exif_fields(sample_bytes);
  // A partial strip edits the existing block and keeps its byte order, unlike the full strip,
  // which starts a big-endian one.
  EXPECT_TRUE(after.little_endian);
  std::vector<ExifField> want;
  // kept_fields is applied to both sides, so fields that it filters out do not count as a
  // difference.
  for (const auto& x : kept_fields(before.fields)) {
    if (x.tag_group != TagGroup::Gps) want.push_back(x);
  }
  // Rewriting may change the order of the fields, so both lists are sorted by directory, group and
  // tag. The sort is stable, which leaves fields with an equal key in the order they were read.
  auto sorted = [](std::vector<ExifField> v) {
    std::stable_sort(v.begin(), v.end(), [](const ExifField& a, const ExifField& b) {
      return std::tie(a.ifd_index, a.tag_group, a.tag_number) < std::tie(b.ifd_index, b.tag_group, b.tag_number);
    });
    return v;
  };
  EXPECT_EQ(sorted(kept_fields(after.fields)), sorted(want));
  EXPECT_TRUE(after.thumbnail == before.thumbnail);
  // Without this the comparison above would also hold for two missing thumbnails.
  EXPECT_FALSE(after.thumbnail.empty());

  // Only GPS on a JPEG without EXIF, and no option at all: the copy equals the source.
  ASSERT_TRUE(strip_exif(plain, out / "3.jpg", {false, true, false, false, false}).ok());
  EXPECT_TRUE(read_bytes(out / "3.jpg") == read_bytes(plain));
  ASSERT_TRUE(strip_exif(sample, out / "4.jpg", {false, false, false, false, false}).ok());
  EXPECT_TRUE(read_bytes(out / "4.jpg") == sample_bytes);

  // Only camera, on EXIF holding nothing else: the segment goes.
  ASSERT_TRUE(strip_exif(camera_only, out / "5.jpg", {false, false, true, false, false}).ok());
  // Make and Model were all the block had. Once they are gone no empty EXIF segment may remain, so
  // the bare JPEG comes back.
  EXPECT_TRUE(read_bytes(out / "5.jpg") == orvanta::testing::make_jpeg());

  // Only XMP: the EXIF segment is untouched byte for byte.
  ASSERT_TRUE(strip_exif(sample, out / "6.jpg", {false, false, false, true, false}).ok());
  const std::string six = read_bytes(out / "6.jpg");
  EXPECT_EQ(orvanta::testing::first_exif_segment(six), orvanta::testing::first_exif_segment(sample_bytes));
  // Segment 3 of the sample is the XMP one, after APP0, EXIF and APP13. The file must shrink by
  // exactly that segment, marker and length bytes included.
  EXPECT_EQ(six.size(), sample_bytes.size() - (segments(sample_bytes)[3].bytes.size()));
  // The one 0xE1 left is the EXIF segment.
  EXPECT_EQ(codes(six), (std::vector<unsigned>{0xE0, 0xE1, 0xED, 0xEE, 0xDB, 0xC0, 0xDD, 0xC4, 0xDA}));

  // Not a JPEG, and a JPEG cut off in a segment.
  EXPECT_EQ(strip_exif(put("x.jpg", "\xFF\xD8\xFF"), out / "7.jpg", {true, true, true, true, true}).error,
            "不是有效的JPEG文件");
  EXPECT_EQ(
      strip_exif(put("y.jpg", sample_bytes.substr(0, 3000)), out / "8.jpg", {false, false, false, true, false}).error,
      "JPEG段结构异常");
  EXPECT_FALSE(fs::exists(out / "7.jpg"));
  EXPECT_FALSE(fs::exists(out / "8.jpg"));
}

// Vendors keep their own copies of owner, serial number and date outside EXIF: Kodak in its
// APP3 "Meta" directory, Olympus and Agfa in APP12 "[picture info]". Stripping EXIF or the
// camera removes them; what rendering needs stays.
TEST_F(PhotoOps, StripRemovesTheVendorsMetadataSegments) {
  REQUIRE_GOEXIF();
  REQUIRE_TOOL("exiftool");
  // Returns a real camera's complete EXIF segment, header included, so it can be joined with the
  // handmade segments as it is.
  const auto exif_of = [](const char* sample) {
    return orvanta::testing::first_exif_segment(read_bytes(orvanta::testing::kGoexifDir / "samples" / sample));
  };
  // The explicit lengths keep the embedded zero bytes, which a plain literal would cut at. Each
  // value starts with an 8-byte character code, "ASCII" padded with zeros, so the lengths are 8 +
  // 11 = 19 and 8 + 8 = 16.
  const std::string meta = orvanta::testing::seg(
      0xE3, std::string("Meta\0\0", 6) +
                block_of({field(0, TagGroup::Tiff, 0xC353, undefined(std::string("ASCII\0\0\0Alice Owner", 19))),
                          field(0, TagGroup::Tiff, 0xC354, undefined(std::string("ASCII\0\0\0KCXGH123", 16)))}));
  const std::string picture_info =
      orvanta::testing::seg(0xEC, "[picture info]\r\nTimeDate=1283416982\r\nSerial#=OLY4242\r\n\0");
  // The 14 bytes are the name with its terminating zero (12) plus chunk number 1 and chunk count
  // 1. This segment stands for the data that rendering needs.
  const std::string icc = orvanta::testing::seg(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + "profile");
  const auto kodak = put("kodak.jpg", orvanta::testing::insert_after_app0(
                                          orvanta::testing::make_jpeg(),
                                          exif_of("2007-01-01-12-00-00-sep-2007-01-01-12-00-00a.jpg") + meta + icc));
  const auto olympus = put(
      "olympus.jpg",
      orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(),
                                          exif_of("2010-09-02-08-43-02-sep-2010-09-02-08-43-02a.jpg") + picture_info));
  // The strings searched for below match this output column by column, padding included, so
  // changing these options breaks them.
  auto tags = [](const fs::path& p) { return run_tool({"exiftool", "-a", "-G1", "-s", p.string()}); };
  for (const auto& src : {kodak, olympus}) {
    const std::string before = tags(src);
    const bool is_kodak = src == kodak;
    // exiftool must find the vendor data in the source first; otherwise its absence after
    // stripping would prove nothing.
    for (const std::string& needle :
         is_kodak ? std::vector<std::string>{"[MetaIFD]       CameraOwner                     : Alice Owner",
                                             "[MetaIFD]       SerialNumber                    : KCXGH123"}
                  : std::vector<std::string>{"[PictureInfo]   DateTimeOriginal",
                                             "[PictureInfo]   SerialNumber                    : OLY4242"}) {
      ASSERT_NE(before.find(needle), std::string::npos) << needle << "\n" << before;
    }
    // Everything, EXIF alone and camera alone: each of the three must be enough to remove the
    // vendor segments.
    const StripOptions cases[] = {
        {true, true, true, true, true}, {true, false, false, false, false}, {false, false, true, false, false}};
    int n = 0;
    for (const auto& options : cases) {
      // Number plus source name, as in 0kodak.jpg, keeps the outputs of the two sources apart.
      const auto target = out / (std::to_string(n++) + src.filename().string());
      ASSERT_TRUE(strip_exif(src, target, options).ok());
      const std::string after = tags(target);
      for (const char* gone : {"[MetaIFD]", "[PictureInfo]", "Alice Owner", "KCXGH123", "OLY4242",
                               "[IFD0]          Make", "[IFD0]          Model"}) {
        EXPECT_EQ(after.find(gone), std::string::npos) << gone << "\n" << after;
      }
      // Only the first source was given a colour profile. It has to come through with identical
      // bytes under all three option sets.
      if (is_kodak) {
        const auto segs = segments(read_bytes(target));
        EXPECT_TRUE(std::any_of(segs.begin(), segs.end(), [&](const auto& x) { return x.bytes == icc; }));
      }
      EXPECT_TRUE(orvanta::testing::decodes_cleanly(read_bytes(target)));
    }
  }
}

// A FIFO or a device under a photo name is refused at once instead of blocking the batch.
TEST_F(PhotoOps, OnlyRegularFilesAreRead) {
  const auto fifo = dir / "IMG_20230615_fifo.jpg";
  // Nobody opens the writing end, so an ordinary blocking open for reading would hang the test
  // here. The name carries a valid date, which rules it out as the reason for the refusal.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(fix_date_taken(fifo, out / "a.jpg", "filename", std::nullopt).error, "读取文件失败: Invalid argument");
  // The summary reader reports the same condition under a prefix of its own, different from that
  // of the writers.
  EXPECT_EQ(read_exif_summary(fifo).error, "打开文件失败: Invalid argument");
  // Reading this device never reaches an end. Going through a link shows that the type of the
  // link's target decides, not that of the link.
  fs::create_symlink("/dev/zero", dir / "zero.jpg");
  EXPECT_EQ(strip_exif(dir / "zero.jpg", out / "c.jpg", {true, true, true, true, true}).error,
            "读取文件失败: Invalid argument");
  EXPECT_EQ(write_gps(dir / "zero.jpg", out / "b.jpg", 1, 1).error, "读取文件失败: Invalid argument");
  EXPECT_EQ(read_exif_summary(dir / "zero.jpg").error, "打开文件失败: Invalid argument");
}

TEST_F(PhotoOps, WriteFailuresComeFromAtomicWrite) {
  const auto src = put("20230615.jpg", orvanta::testing::make_jpeg());
  // The parent folders of the target do not exist and are not created on the way.
  auto st = fix_date_taken(src, out / "no/such/folder/x.jpg", "filename", std::nullopt);
  // rfind with position 0 tests for a prefix. The system's reason after the colon is left open.
  EXPECT_EQ((st.ok() ? std::string("<ok>") : st.error).rfind("写入临时文件失败: ", 0), 0u);
}

}  // namespace
}  // namespace orvanta::metadata
