/*
 * Checks how one file's facts are gathered and turned into labels: size bucket, category,
 * extension, time parts, EXIF data and place. Most tests create a file in a temporary directory,
 * collect its metadata once and pass the resulting stat record and path to the label functions.
 * Time texts depend on the process's zone, so the tests that compare fixed local times set the
 * zone themselves. The geocoder is handed in as a cell that may still be empty, and a lookup has
 * to cope with that.
 */
#include "organize/file_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "geocode/fixture.h"
#include "metadata/exif_test_util.h"
#include "metadata/jpeg_segments.h"
#include "support/photos.h"

namespace orvanta::organize {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using orvanta::testing::write_bytes;

// The process's time zone for one test, restored after it.
class TimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. tzset
  // then makes the C library use the new zone at once.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Running in the destructor, the restore also happens when a failed ASSERT leaves the test
  // early.
  ~TimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all, which is not the same as being set to an empty string.
  std::optional<std::string> old_;
};

// Sets access and modification time alike; negative seconds give a date before 1970. A failed
// ASSERT returns from this helper only, and the calling test runs on.
void set_mtime(const fs::path& p, time_t secs) {
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Builds a small JPEG with make, model and capture date. With gps it also gets 28°39' N, 115°52'
// E, that is 28.65 and about 115.8667 in decimal degrees.
std::string photo_with_exif(bool gps) {
  using namespace metadata::test;
  std::vector<metadata::ExifField> f = {
      field(0, metadata::TagGroup::Tiff, metadata::tag::Make, ascii({"Canon"})),
      field(0, metadata::TagGroup::Tiff, metadata::tag::Model, ascii({"EOS 5D"})),
      field(0, metadata::TagGroup::Exif, metadata::tag::DateTimeOriginal, ascii({"2023:06:15 14:30:22"})),
  };
  if (gps) {
    f.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLatitudeRef, ascii({"N"})));
    f.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLatitude, rationals({{28, 1}, {39, 1}, {0, 1}})));
    f.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLongitudeRef, ascii({"E"})));
    f.push_back(field(0, metadata::TagGroup::Gps, metadata::tag::GPSLongitude, rationals({{115, 1}, {52, 1}, {0, 1}})));
  }
  return orvanta::testing::insert_after_app0(orvanta::testing::make_jpeg(), metadata::build_exif_segment(block_of(f)));
}

// Each bucket includes its upper limit, and the units are powers of 1024: 1024 bytes still count
// as under 1KB, 1025 open the next bucket. The largest 64-bit value guards against overflow at the
// top end.
TEST(FileFacts, SizeBuckets) {
  struct Case {
    std::uint64_t size;
    const char* label;
  } cases[] = {
      {0, "小于1KB"},           {1024, "小于1KB"},         {1025, "1KB-10KB"},       {10240, "1KB-10KB"},
      {10241, "10KB-100KB"},    {102400, "10KB-100KB"},    {102401, "100KB-1MB"},    {1048576, "100KB-1MB"},
      {1048577, "1MB-10MB"},    {10485760, "1MB-10MB"},    {10485761, "10MB-100MB"}, {104857600, "10MB-100MB"},
      {104857601, "100MB-1GB"}, {1073741824, "100MB-1GB"}, {1073741825, "大于1GB"},  {~0ull, "大于1GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_bucket_label(c.size), c.label) << c.size;
}

TEST(FileFacts, CategoriesAndFormats) {
  struct Case {
    const char* path;
    const char* category;
    // No value means the name has no extension, as in README, .bashrc or "..", where a leading dot
    // does not start one. A trailing dot gives an empty extension instead.
    std::optional<std::string> format;
  } cases[] = {
      {"/p/IMG_0001.JPG", "图片", "jpg"},   {"/p/a.svg", "图片", "svg"},          {"/p/a.HEIC", "图片", "heic"},
      {"/p/backup.tar.gz", "压缩包", "gz"}, {"/p/.bashrc", "其他", std::nullopt}, {"/p/notes.", "其他", ""},
      {"/p/README", "其他", std::nullopt},  {"/p/clip.M2TS", "视频", "m2ts"},     {"/p/song.flac", "音频", "flac"},
      {"/p/doc.Md", "文档", "md"},          {"/p/x.7z", "压缩包", "7z"},          {"/p/x.jpg.exe", "其他", "exe"},
      {"/p/..", "其他", std::nullopt},      {"/p/ÄBC.ÉXT", "其他", "éxt"},        {"/p/x.\xff", "其他", "\xEF\xBF\xBD"},
  };
  // Only the last extension counts, whatever its case: backup.tar.gz is "gz" and x.jpg.exe is no
  // image. Lowercasing reaches beyond ASCII, so É becomes é, and a byte that is not valid UTF-8
  // turns into the replacement character, EF BF BD.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_category(c.path), c.category);
    EXPECT_EQ(lower_extension(c.path), c.format);
  }
}

TEST(FileFacts, LabelsCutFromTheTimeTextInLocalTime) {
  TempDir dir;
  const auto p = dir / "a.txt";
  write_bytes(p, "x");
  {
    // 2024-01-01 23:00:00 UTC is 07:00 on 2 January in Beijing: the file belongs to 2 January.
    TimeZone tz("CST-8");  // Beijing, UTC+8, without the tz database
    // POSIX zone strings count westward, which is why the minus sign in CST-8 stands for a zone
    // ahead of UTC.
    set_mtime(p, 1704150000);
    auto facts = collect_file_metadata(p);
    ASSERT_TRUE(facts.value);
    const auto& st = facts.value->stat;
    EXPECT_EQ(facts.value->metadata.modified, "2024-01-01 23:00:00");  // the record stays UTC
    // The labels are pieces of this local text, so the day reads 02 here although the record above
    // says 1 January.
    EXPECT_EQ(file_time_string(st, "modified", p).value, "2024-01-02 07:00:00");
    EXPECT_EQ(year_label(st, "modified", p).value, "2024");
    EXPECT_EQ(month_label(st, "modified", p).value, "01");
    EXPECT_EQ(day_label(st, "modified", p).value, "02");
    // "taken" on a file that is not media: the modified text.
    EXPECT_EQ(file_time_string(st, "taken", p).value, "2024-01-02 07:00:00");
    // Source names must match exactly: a capital letter or a trailing space is enough for a
    // refusal, and the label functions pass on the error of the time lookup.
    for (const char* bad : {"Modified", "mtime", "", "taken "}) {
      SCOPED_TRACE(bad);
      EXPECT_EQ(file_time_string(st, bad, p).error, "未知时间来源");
      EXPECT_FALSE(year_label(st, bad, p).value);
      EXPECT_EQ(day_label(st, bad, p).error, "未知时间来源");
    }
  }
  {
    // The same instant seen from UTC falls on the day before, so the label follows the zone and
    // not the file.
    TimeZone tz("UTC0");
    set_mtime(p, 1704150000);
    auto facts = collect_file_metadata(p);
    EXPECT_EQ(day_label(facts.value->stat, "modified", p).value, "01");
  }
  // Before 1970: "unknown", and the three placeholders.
  set_mtime(p, -86400 * 400);
  // 400 days before the epoch is late November 1968, far enough back that no time zone can move it
  // past 1970. Collecting still succeeds; only the time is reported as unknown.
  auto old = collect_file_metadata(p);
  ASSERT_TRUE(old.value);
  EXPECT_EQ(old.value->metadata.modified, "unknown");
  EXPECT_EQ(year_label(old.value->stat, "modified", p).value, "未知年份");
  EXPECT_EQ(month_label(old.value->stat, "modified", p).value, "未知月份");
  EXPECT_EQ(day_label(old.value->stat, "modified", p).value, "未知日期");
  // created: the creation time, in local time as well.
  auto created = file_time_string(old.value->stat, "created", p);
  ASSERT_TRUE(created.value);
  // The test does not set the creation time, so it checks just the length of the text: YYYY-MM-DD
  // HH:MM:SS has 19 characters.
  EXPECT_EQ(created.value->size(), 19u);
}

TEST(FileFacts, TakenComesFromExifOfMediaFilesOnly) {
  TempDir dir;
  const auto jpg = dir / "IMG_1.JPG";
  write_bytes(jpg, photo_with_exif(false));
  const auto png = dir / "plain.png";
  // Just the PNG signature followed by zero bytes: an image by its name, but without any EXIF data
  // to find.
  write_bytes(png, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0'));
  const auto renamed = dir / "photo.dat";  // EXIF inside, but not an image by its name
  write_bytes(renamed, photo_with_exif(false));

  auto j = collect_file_metadata(jpg);
  ASSERT_TRUE(j.value);
  // The EXIF text with dashes in the date. It carries no zone, so no shift to or from UTC is
  // applied.
  EXPECT_EQ(j.value->metadata.taken, "2023-06-15 14:30:22");
  EXPECT_EQ(j.value->metadata.camera_make, "Canon");
  EXPECT_EQ(j.value->metadata.format, "jpg");
  EXPECT_EQ(year_label(j.value->stat, "taken", jpg).value, "2023");
  EXPECT_EQ(month_label(j.value->stat, "taken", jpg).value, "06");
  EXPECT_EQ(day_label(j.value->stat, "taken", jpg).value, "15");

  auto p = collect_file_metadata(png);
  ASSERT_TRUE(p.value);
  EXPECT_FALSE(p.value->metadata.taken);
  EXPECT_FALSE(p.value->exif);
  // The record leaves the capture time empty, while asking for the "taken" text falls back to the
  // modification time.
  EXPECT_EQ(file_time_string(p.value->stat, "taken", png).value,
            file_time_string(p.value->stat, "modified", png).value);

  auto r = collect_file_metadata(renamed);
  ASSERT_TRUE(r.value);
  // The extension decides whether EXIF is read at all, so the data inside this copy is not picked
  // up under a .dat name.
  EXPECT_FALSE(r.value->exif);
  EXPECT_FALSE(r.value->metadata.camera_make);
  EXPECT_FALSE(r.value->metadata.taken);

  EXPECT_EQ(collect_file_metadata(dir / "missing.jpg").error, "获取文件元数据失败");
  EXPECT_FALSE(collect_file_metadata(dir / "missing.jpg").value);
}

TEST(FileFacts, PlaceOnlyWhenTheLookupSucceeds) {
  TempDir dir;
  const auto jpg = dir / "gps.jpg";
  write_bytes(jpg, photo_with_exif(true));
  geocode::GeocoderCell loading;  // the table is still loading
  auto before = collect_file_metadata(jpg, loading);
  ASSERT_TRUE(before.value);
  const auto& m = before.value->metadata;
  // While no place can be looked up, the record withholds the coordinates too, not only the place
  // names. Camera data does not depend on the table.
  EXPECT_FALSE(m.gps_latitude);
  EXPECT_FALSE(m.gps_longitude);
  EXPECT_FALSE(m.gps_province);
  EXPECT_FALSE(m.gps_place);
  EXPECT_EQ(m.camera_make, "Canon");
  EXPECT_EQ(m.camera_model, "EOS 5D");
  // The parsed EXIF data still has the position, so its absence in the record is not due to a
  // failed read.
  ASSERT_TRUE(before.value->exif);
  EXPECT_TRUE(before.value->exif->gps_latitude);

  geocode::GeocoderCell ready;
  auto g = geocode::parse_geodata(geocode::testing::sample_table());
  ASSERT_TRUE(g);
  // publish takes over the geocoder through the unique_ptr; from then on lookups through this cell
  // can succeed.
  ready.publish(std::make_unique<geocode::Geocoder>(std::move(*g)));
  auto after = collect_file_metadata(jpg, ready);
  ASSERT_TRUE(after.value);
  const auto& a = after.value->metadata;
  // Stops the test here if the value is missing, because the next line dereferences it.
  ASSERT_TRUE(a.gps_latitude);
  EXPECT_NEAR(*a.gps_latitude, 28.65, 1e-9);
  EXPECT_NEAR(*a.gps_longitude, 115.8666666, 1e-6);
  EXPECT_EQ(a.gps_province, "江西");
  EXPECT_TRUE(a.gps_city);
  EXPECT_TRUE(a.gps_district);
}

// Only three fields are filled in, yet all 13 keys must appear, in this order.
TEST(FileFacts, MetadataKeysInOrder) {
  FileMetadata m;
  m.size = 1024;
  m.format = "jpg";
  m.modified = "2024-01-15 14:30:00";
  const auto j = to_json(m);
  std::vector<std::string> keys;
  // items() walks the object in its own storage order, so the check holds only while to_json
  // returns a type that preserves insertion order; one sorted by key would start with camera_make.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"modified", "created", "taken", "gps_latitude", "gps_longitude",
                                            "gps_province", "gps_city", "gps_district", "gps_place", "camera_make",
                                            "camera_model", "size", "format"}));
  // An unset field is written as null and its key is kept.
  EXPECT_TRUE(j["taken"].is_null());
  EXPECT_EQ(j["size"], 1024);
}

TEST(FileFacts, LinksAreFollowed) {
  TempDir dir;
  // 5000 bytes cannot be mistaken for the size of the link itself, which is the length of the path
  // it stores.
  write_bytes(dir / "big.bin", std::string(5000, 'x'));
  fs::create_symlink(dir / "big.bin", dir / "link.bin");
  auto f = collect_file_metadata(dir / "link.bin");
  ASSERT_TRUE(f.value);
  EXPECT_EQ(f.value->metadata.size, 5000u);
  fs::create_symlink(dir / "nothing", dir / "dangling");
  // A link without a target gives the same error as a missing file.
  EXPECT_EQ(collect_file_metadata(dir / "dangling").error, "获取文件元数据失败");
}

}  // namespace
}  // namespace orvanta::organize
