/*
 * Tests the scan for low-quality images and the command in front of it. The tests write generated
 * images into a temporary folder, run run_low_quality_scan, mostly through the scan helper, and
 * check the hits, the counts and the events. An image gets a single reason: small wins over blur,
 * and a photo not taken for a screenshot goes on to the blur test. Hits are sent as events during
 * the scan and returned as a list at the end, and a cancel ends the scan with an error instead.
 */
#include "cleanup/lowquality.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "commands/cleanup.h"
#include "duplicates/dup_test_util.h"
#include "duplicates/image_hash.h"
#include "image_util/image_util.h"
#include "support/photos.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace orvanta::cleanup {
namespace {

namespace fs = std::filesystem;
using duplicates::testing::grey_image;
using duplicates::testing::png_of;
using duplicates::testing::ScopedEventLog;
using orvanta::testing::TempDir;

const std::vector<std::string> kAll = {"blur", "small", "screenshot"};

// A real grey PNG of w x h with bytes after its end, `length` bytes in all (the small and
// screenshot tests look at the header and the length only).
std::string png_of_length(std::uint32_t w, std::uint32_t h, std::size_t length) {
  std::string out = png_of(grey_image(w, h, [](auto x, auto y) { return std::uint8_t((x * 5 + y * 3) % 256); }));
  // resize would cut the PNG short if it were already longer than the wanted length, so this is
  // checked first.
  EXPECT_LE(out.size(), length);
  out.resize(length, '\0');
  return out;
}

// An APP1 EXIF segment naming a camera model.
std::string exif_with_model(const std::string& model) {
  using image_util::testing::le16;
  using image_util::testing::le32;
  // Builds a little-endian TIFF block with a single directory entry, the camera model. The order
  // of the writes is the byte layout, so none of them can be moved.
  std::string tiff = "II";
  le16(tiff, 42);
  le32(tiff, 8);
  le16(tiff, 1);
  le16(tiff, 0x0110);
  le16(tiff, 2);
  // The count includes the closing zero byte that is appended after the name.
  le32(tiff, static_cast<std::uint32_t>(model.size() + 1));
  // The text starts at offset 26: 8 bytes of header, 2 for the entry count, 12 for the entry and 4
  // for the next-directory offset. A value of up to 4 bytes would belong in this field itself, so
  // the model name needs at least four characters.
  le32(tiff, 26);
  le32(tiff, 0);
  tiff += model;
  tiff += '\0';
  // The length 6 is given because the literal contains zero bytes, at which a plain C string would
  // end.
  return orvanta::testing::seg(0xE1, std::string("Exif\0\0", 6) + tiff);
}

LowQualityScanResult scan(const std::vector<std::string>& roots, std::vector<std::string> types, double threshold,
                          std::uint32_t min_dim) {
  CancelToken token("cleanup");
  auto r = run_low_quality_scan(token, roots, ScanSettings{std::move(types), threshold, min_dim});
  // ASSERT macros cannot be used in a function that returns a value. A failure is recorded here
  // and the caller goes on with an empty result.
  EXPECT_TRUE(r.ok()) << r.error;
  return r.ok() ? *r.value : LowQualityScanResult{};
}

// Looks up the bare file name, so names within a test must differ. "none" also comes back for a
// file that was never scanned, which is why the tests check total_scanned as well.
std::string reason_of(const LowQualityScanResult& r, const std::string& name) {
  for (const auto& i : r.images)
    if (i.name == name) return i.reason;
  return "none";
}

TEST(ScreenshotShape, RatiosAndSizeBounds) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t length;
    bool want;
  };
  // The length must lie strictly between 100000 and 20000000 bytes. Some ratios count both ways
  // round, such as 1920 x 1080 and 2100 x 900. Others count one way only: 1080 x 2340 and 1280 x
  // 800 match, but not when turned. A width of zero is no match.
  const Case cases[] = {
      {1920, 1080, 500000, true},   {1920, 1080, 100000, false},   {1920, 1080, 100001, true},
      {1920, 1080, 19999999, true}, {1920, 1080, 20000000, false}, {1080, 2340, 500000, true},
      {2340, 1080, 500000, false},  {1280, 800, 500000, true},     {800, 1280, 500000, false},
      {1080, 1920, 500000, true},   {4000, 3000, 500000, false},   {1000, 1000, 500000, false},
      {0, 1080, 500000, false},     {2100, 900, 500000, true},     {900, 2100, 500000, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(screenshot_shape(c.w, c.h, c.length), c.want) << c.w << "x" << c.h << " " << c.length;
}

TEST(LowQualityScan, SmallComesFirst) {
  TempDir dir;
  // One side below the minimum is enough: 399 is under 400 although the other side is 1000.
  dir.write("narrow.png",
            png_of(grey_image(399, 1000, [](auto x, auto y) { return std::uint8_t((x * 7 + y * 3) % 256); })));
  dir.write("square.png",
            png_of(grey_image(400, 400, [](auto x, auto y) { return std::uint8_t((x + y) % 2 ? 255 : 0); })));
  // Flat and below the minimum size, so both small and blur would apply.
  dir.write("blurred.png", png_of(grey_image(300, 300, [](auto, auto) { return std::uint8_t(90); })));
  auto r = scan({dir.path().string()}, kAll, 100.0, 400);
  EXPECT_EQ(r.total_scanned, 3u);
  EXPECT_EQ(reason_of(r, "narrow.png"), "small");
  EXPECT_EQ(reason_of(r, "square.png"), "none");  // 400 x 400 is not small, and it is sharp
  EXPECT_EQ(reason_of(r, "blurred.png"), "small");
  // A small image is reported without a measured sharpness, hence 0.
  for (const auto& i : r.images) EXPECT_EQ(i.variance, 0.0);
}

TEST(LowQualityScan, ScreenshotsBySizeShapeAndCamera) {
  TempDir dir;
  // 256 x 144 has the ratio of 1920 x 1080. The first four files differ only in length and stand
  // on either side of the two bounds.
  dir.write("a_100000.png", png_of_length(256, 144, 100000));
  dir.write("b_100001.png", png_of_length(256, 144, 100001));
  dir.write("c_19999999.png", png_of_length(256, 144, 19999999));
  dir.write("d_20000000.png", png_of_length(256, 144, 20000000));
  dir.write("e_tall.png", png_of_length(108, 234, 500000));
  dir.write("f_wide.png", png_of_length(234, 108, 500000));
  const std::string noise = orvanta::testing::make_jpeg(1920, 1080, 3);
  // A JPEG of 100000 bytes or fewer would be ruled out by its length, and the pair with and
  // without a camera would prove nothing.
  ASSERT_GT(noise.size(), 100000u);
  dir.write("g_no_camera.jpg", noise);
  dir.write("h_camera.jpg", orvanta::testing::insert_after_app0(noise, exif_with_model("TestCam")));
  auto r = scan({dir.path().string()}, {"screenshot"}, 100.0, 0);
  EXPECT_EQ(r.total_scanned, 8u);
  const std::pair<const char*, const char*> want[] = {
      {"a_100000.png", "none"},          {"b_100001.png", "screenshot"}, {"c_19999999.png", "screenshot"},
      {"d_20000000.png", "none"},        {"e_tall.png", "screenshot"},   {"f_wide.png", "none"},
      {"g_no_camera.jpg", "screenshot"}, {"h_camera.jpg", "none"},
  };
  for (const auto& [name, reason] : want) EXPECT_EQ(reason_of(r, name), reason) << name;
  // A camera's photo goes on to the blur test.
  auto blur = scan({(dir / "h_camera.jpg").string()}, kAll, 1e12, 0);
  // The threshold of 1e12 lies far above what 8-bit pixels can give, so an image that reaches the
  // blur test is a hit.
  ASSERT_EQ(blur.images.size(), 1u);
  EXPECT_EQ(blur.images[0].reason, "blur");
  EXPECT_GT(blur.images[0].variance, 0.0);
}

TEST(LowQualityScan, SharpnessEqualToTheThresholdIsNotBlurred) {
  TempDir dir;
  const auto p =
      dir.write("soft.png", png_of(grey_image(64, 64, [](auto x, auto y) { return std::uint8_t(x * 2 + y); })));
  auto img = image_util::open_image(p.string(), 512);
  ASSERT_TRUE(img.ok());
  // The expected sharpness is computed here from the decoded image, and the scan has to arrive at
  // the very same double.
  const double s = duplicates::laplacian_variance(*img.value);
  EXPECT_TRUE(scan({dir.path().string()}, {"blur"}, s, 0).images.empty());
  // nextafter gives the next larger double, the lowest threshold at which s counts as blurred.
  auto r = scan({dir.path().string()}, {"blur"}, std::nextafter(s, 1e300), 0);
  ASSERT_EQ(r.images.size(), 1u);
  EXPECT_EQ(r.images[0].reason, "blur");
  EXPECT_EQ(r.images[0].variance, s);
  // No number is less than NaN, so a NaN threshold gives no hits.
  EXPECT_TRUE(scan({dir.path().string()}, {"blur"}, std::nan(""), 0).images.empty());
}

TEST(LowQualityScan, WhatIsCountedAndWhatIsHit) {
  TempDir dir;
  const auto flat = png_of(grey_image(50, 50, [](auto, auto) { return std::uint8_t(10); }));
  dir.write("a/flat.png", flat);
  dir.write("a/not_an_image.jpg", "plain text");
  dir.write("a/.cover.jpg", flat);
  dir.write("a/.archive/inside.png", flat);
  dir.write("a/notes.txt", "x");
  dir.write("a/anim.gif", "GIF89a");
  struct Case {
    std::vector<std::string> types;
    std::size_t hits;
  };
  // No types, an unknown type and a type in other letter case all give no hits and no error. The
  // files are counted all the same.
  const Case cases[] = {{{}, 0}, {{"closed_eye"}, 0}, {{"blur"}, 1}, {{"Blur"}, 0}};
  for (const auto& c : cases) {
    ScopedEventLog events;
    auto r = scan({(dir / "a").string(), (dir / "missing").string()}, c.types, 100.0, 0);
    // Counted are flat.png and not_an_image.jpg, the latter by its extension although it cannot be
    // decoded. The hidden file, the hidden folder, the .txt and the .gif are left out, and the
    // missing folder is no error.
    EXPECT_EQ(r.total_scanned, 2u);
    EXPECT_EQ(r.images.size(), c.hits);
    auto progress = events->named("lowquality-scan-progress");
    ASSERT_EQ(progress.size(), 3u);
    // The images share the first 95 percent: 1 of 2 gives 47.5 and 2 of 2 gives 95. The closing
    // event alone reports 100.
    EXPECT_DOUBLE_EQ(progress[0].payload["percentage"].get<double>(), 47.5);
    EXPECT_EQ(progress[1].payload["percentage"], 95.0);
    EXPECT_EQ(events->raw("lowquality-scan-progress").back(),
              R"({"total":2,"processed":2,"current_item":null,"percentage":100.0})");
    // Each hit's event is the list element, byte for byte.
    auto results = events->raw("lowquality-scan-result");
    ASSERT_EQ(results.size(), r.images.size());
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], to_compact(to_json(r.images[i])));
  }
  ScopedEventLog events;
  auto none = scan({(dir / "missing").string()}, kAll, 100.0, 0);
  EXPECT_EQ(none.total_scanned, 0u);
  // With nothing to scan only the closing event is sent, and no percentage is computed from a
  // total of zero.
  EXPECT_EQ(events->raw("lowquality-scan-progress"),
            std::vector<std::string>{R"({"total":0,"processed":0,"current_item":null,"percentage":100.0})"});
}

// The same image through two given folders or a hard link is one hit.
TEST(LowQualityScan, OverlappingFoldersReportAnImageOnce) {
  TempDir dir;
  dir.write("p/sub/flat.png", png_of(grey_image(50, 50, [](auto, auto) { return std::uint8_t(10); })));
  fs::create_hard_link(dir / "p/sub/flat.png", dir / "p/link.png");
  auto r = scan({(dir / "p").string(), (dir / "p/sub").string()}, {"blur"}, 100.0, 0);
  // total_scanned counts paths: flat.png through each of the two folders, and link.png. The hits
  // are counted per file, and all three paths lead to one.
  EXPECT_EQ(r.total_scanned, 3u);
  EXPECT_EQ(r.images.size(), 1u);
}

TEST(LowQualityScan, CancelAnswersTheCancelTextWithoutAFinalEvent) {
  TempDir dir;
  for (int i = 0; i < 6; ++i)
    dir.write("f" + std::to_string(i) + ".png", png_of(grey_image(8, 8, [](auto, auto) { return std::uint8_t(1); })));
  CancelToken token("cleanup");
  ScopedEventLog events;
  // Marks the token from within the second image's progress event, while the scan is still
  // running.
  events->on_event = [&](const std::string& name, const json& p) {
    if (name == "lowquality-scan-progress" && p["processed"] == 2) token.cancel();
  };
  auto r = run_low_quality_scan(token, {dir.path().string()}, ScanSettings{kAll, 100.0, 0});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
  EXPECT_EQ(events->named("lowquality-scan-progress").size(), 2u);
  // All six images are flat and would be hits. The second one's result is not sent, because its
  // progress event had already set the cancel.
  EXPECT_EQ(events->named("lowquality-scan-result").size(), 1u);  // the first image's hit
}

TEST(LowQualityCommand, ArgumentsAndSaturatedMinimum) {
  TempDir dir;
  dir.write("big.png", png_of(grey_image(64, 64, [](auto x, auto y) { return std::uint8_t((x + y) % 2 ? 255 : 0); })));
  Registry registry;
  register_cleanup_commands(registry);
  // The number is pasted into the JSON as text, so values that fit no 32-bit integer can be passed
  // too.
  auto call = [&](const std::string& min_dimension) {
    return orvanta::testing::call(registry, "scan_low_quality_images_async",
                                  R"({"paths":[")" + dir.path().string() +
                                      R"("],"detectTypes":["small"],"varianceThreshold":100,"minDimension":)" +
                                      min_dimension + "}");
  };
  // 2^32 + 1 would wrap to 1 (nothing small); it saturates instead: every image is small.
  auto wide = call("4294967297");
  ASSERT_TRUE(wide.ok) << wide.text;
  EXPECT_EQ(json::parse(wide.text)["images"].size(), 1u);
  EXPECT_EQ(saturate_dimension(4294967297ull), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturate_dimension(1080), 1080u);
  // A minimum equal to the side of 64 does not make the image small.
  auto fine = call("64");
  ASSERT_TRUE(fine.ok);
  EXPECT_EQ(json::parse(fine.text), json::parse(R"({"images":[],"total_scanned":1})"));
  // Unlike a number that is too large, a negative or fractional one is refused, and the error
  // names the argument.
  for (const char* bad : {"-1", "1.5"}) {
    auto r = call(bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(orvanta::testing::error_text(r).find("minDimension"), std::string::npos)
        << orvanta::testing::error_text(r);
  }
}

TEST(LowQualityCommand, TypesAsTheLogShowsThem) {
  EXPECT_EQ(types_text({"blur", "small"}), R"(["blur", "small"])");
  EXPECT_EQ(types_text({}), "[]");
}

}  // namespace
}  // namespace orvanta::cleanup
