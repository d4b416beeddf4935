/*
 * Checks the path from an image file to a small JPEG thumbnail: sizes are computed, files are
 * opened and shrunk, and pixels are resampled, converted and encoded. Tests that need files write
 * them into a directory of their own and hand the path to `open_image`, comparing size, layout,
 * pixels or the exact error text. Where two routes should give the same picture, one result serves
 * as the reference for the other, so few pixel values are written out by hand. The resampling,
 * encoding and face rectangle tests work on images or numbers in memory. The decode peak is a
 * counter shared across tests, so the test that reads it resets it first.
 */
#include "image_util/image_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "image_util/formats.h"
#include "image_util/jpeg_codec.h"
#include "image_util/resample.h"
#include "image_util/test_util.h"
#include "support/camera_jpeg.h"

namespace orvanta::image_util {
namespace {

using namespace orvanta::image_util::testing;
using orvanta::testing::write_bytes;
using namespace std::string_literals;

// Gives each test a directory of its own and removes it afterwards, also when an ASSERT has ended
// the test body early. Files written through `put` therefore need no cleanup in the tests.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name keeps
    // the tests within one process apart.
    dir = fs::temp_directory_path() / ("orvanta-img-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run can leave a directory behind, and process ids are reused. `remove_all` does not
    // fail on a path that does not exist.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Returns the path as a string, the form `open_image` and `read_image_size` are called with in
  // these tests.
  std::string put(const std::string& name, const std::string& bytes) {
    write_bytes(dir / name, bytes);
    return (dir / name).string();
  }
  fs::path dir;
};

// Parses the header straight from memory, so the encoder's output needs no file. A header that
// cannot be read gives a default `Size`, which makes the caller's comparison fail instead of
// dereferencing an empty value.
Size jpeg_size(const std::string& jpeg) {
  auto h = read_jpeg_header(JpegSource{nullptr, reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
  return h.ok() ? *h.value : Size{};
}

// ---- sizes ----

TEST(ImageSizes, FitRuleKeepsTheAspectAndRoundsHalvesAway) {
  // The smaller of the two ratios wins. For 1000x333 in 100x33 the ratios are 0.1 and 33/333 =
  // 0.0991, so the width becomes 99.1, rounded to 99, and the height 33. A box side of 0 gives the
  // factor 0, and both sides are then raised to 1.
  struct Case {
    Size image, box, want;
  } cases[] = {
      {{1000, 333}, {100, 33}, {99, 33}}, {{640, 480}, {640, 480}, {640, 480}},
      {{10000, 1}, {96, 0}, {1, 1}},      {{100, 50}, {512, 256}, {512, 256}},  // enlarges
      {{3, 2}, {2, 2}, {2, 1}},                                                 // 1.333 -> 1
      {{4, 3}, {2, 2}, {2, 2}},                                                 // 1.5 -> 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.image.width << "x" << c.image.height);
    EXPECT_EQ(fit_size(c.image.width, c.image.height, c.box.width, c.box.height), c.want);
  }
}

// The comparison is strict: 640 is exactly twice 320 and stays as it is, 641 is shrunk.
TEST(ImageSizes, PreShrinkOnlyAboveTwiceTheHint) {
  EXPECT_FALSE(exceeds_twice(640, 320));
  EXPECT_TRUE(exceeds_twice(641, 320));
  // In 32 bits, 2 * 2147483648 would be 0, and every image would then seem to exceed the hint.
  EXPECT_FALSE(exceeds_twice(4294967295u, 2147483648u));  // 2 * hint never wraps
  EXPECT_FALSE(exceeds_twice(4294967295u, 4294967295u));
  // The long side becomes the hint and the other follows: 480 * 320 / 641 = 239.6, rounded to 240.
  // For 10000x1 the short side would be 0.03 and is raised to 1.
  EXPECT_EQ(shrink_box(641, 480, 320), (Size{320, 240}));
  EXPECT_EQ(shrink_box(4000, 3000, 320), (Size{320, 240}));
  EXPECT_EQ(shrink_box(10000, 1, 320), (Size{320, 1}));
}

// Unlike `shrink_box`, the box side here may round down to 0. 320x1 in 96 gives 1 * 96 / 320 =
// 0.3, so the box is 96 x 0 and the result 1x1, where `shrink_box` keeps the full long side.
// Images that already fit keep their size.
TEST(ImageSizes, ThumbnailSizeNeverEnlargesAndHasNoMinimumInTheBox) {
  EXPECT_EQ(thumbnail_size(50, 30, 96), (Size{50, 30}));
  EXPECT_EQ(thumbnail_size(96, 96, 96), (Size{96, 96}));
  EXPECT_EQ(thumbnail_size(320, 180, 96), (Size{96, 54}));
  EXPECT_EQ(thumbnail_size(320, 1, 96), (Size{1, 1}));  // box 96 x 0, factor 0
  EXPECT_EQ(thumbnail_size(1, 10000, 96), (Size{1, 1}));
}

// The second argument is the smallest acceptable side, already doubled by the caller: 640 belongs
// to a hint of 320. The largest of the divisors that still reaches it is chosen, equality included
// (1280 / 2 = 640). A minimum of 0 means no scaling.
TEST(ImageSizes, JpegScaleKeepsAtLeastTwiceTheHint) {
  EXPECT_EQ(jpeg_scale_denom(4000, 640), 4u);  // 1000 >= 640, 500 is not
  EXPECT_EQ(jpeg_scale_denom(6000, 640), 8u);  // 750
  EXPECT_EQ(jpeg_scale_denom(641, 640), 1u);
  EXPECT_EQ(jpeg_scale_denom(1280, 640), 2u);
  EXPECT_EQ(jpeg_scale_denom(4000, 0), 1u);
}

class OpenImage : public TempDir {};

TEST_F(OpenImage, PreShrinkTableOnRealFiles) {
  // The rows sit on both sides of the limit: 640 at hint 320 is kept while 641 shrinks, and 2001
  // at 1000 shrinks to 1000 x 499.75, rounded to 500. The hint 2147483648 would wrap to 0 if
  // doubled in 32 bits. 100x50 at 512 shows that a small file is not enlarged.
  struct Case {
    Size file;
    std::uint32_t hint;
    Size want;
  } cases[] = {
      {{640, 480}, 320, {640, 480}}, {{641, 480}, 320, {320, 240}},   {{4000, 3000}, 320, {320, 240}},
      {{10000, 1}, 320, {320, 1}},   {{1920, 1080}, 320, {320, 180}}, {{4000, 3000}, 2147483648u, {4000, 3000}},
      {{100, 50}, 512, {100, 50}},   {{3000, 4000}, 512, {384, 512}}, {{2001, 1000}, 1000, {1000, 500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file.width << "x" << c.file.height << " at " << c.hint);
    const auto jpeg = make_jpeg_of(c.file.width, c.file.height);
    auto j = open_image(put("a.jpg", jpeg), c.hint);
    ASSERT_TRUE(j.ok()) << j.error;
    EXPECT_EQ((Size{j.value->width, j.value->height}), c.want);
    EXPECT_EQ(j.value->layout, PixelLayout::RGB8);
    // The same picture through the full-decode path of another format lands on the same size.
    if (std::uint64_t(c.file.width) * c.file.height <= 4'000'000) {
      // The PNG is written as uncompressed blocks, so the pixel limit above leaves out the
      // 12-megapixel rows, whose files would take 36 MB each.
      auto p = open_image(put("a.png", make_png(c.file.width, c.file.height, 2)), c.hint);
      ASSERT_TRUE(p.ok()) << p.error;
      EXPECT_EQ((Size{p.value->width, p.value->height}), c.want);
    }
  }
}

TEST_F(OpenImage, ScaledJpegDecodeStaysCloseToTheFullDecode) {
  // The gradient decoded at 1/4 and resampled must match the full decode resampled.
  const auto path = put("g.jpg", make_jpeg_of(4000, 3000));
  // Hint 320 asks for at least 640 pixels, so 4000x3000 is decoded at 1/4 as 1000x750 and then
  // resampled to 320x240.
  auto scaled = open_image(path, 320);
  ASSERT_TRUE(scaled.ok());
  FILE* f = std::fopen(path.c_str(), "rb");
  // With no minimum given, the decoder works at full size, which makes this the reference.
  auto full = decode_jpeg(JpegSource{f});
  std::fclose(f);
  ASSERT_TRUE(full.ok());
  auto ref = resize_exact(full.value->image, 320, 240);
  // The loop below indexes both buffers with one counter, so unequal sizes have to end the test
  // here.
  ASSERT_EQ(ref.pixels.size(), scaled.value->pixels.size());
  int worst = 0;
  for (std::size_t i = 0; i < ref.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(ref.pixels[i]) - int(scaled.value->pixels[i])));
  // The DCT scaling and the resampler average pixels differently, so a small difference per sample
  // is expected; an equality check would fail.
  EXPECT_LE(worst, 6);
}

TEST_F(OpenImage, JpegRowsResampledWhileDecodingEqualTheScaledDecodeResampled) {
  // The opener resamples the rows of a DCT-scaled decode as they come; the pixels are those of
  // the scaled decode held whole and then resampled. Colour, grey and a portrait frame.
  struct Case {
    // The rows take different decode scales. 1600 at hint 320 needs 640 and is halved to 800; the
    // portrait at 512 needs 1024, which neither 1200 nor 1600 reaches when halved, so it is
    // decoded unscaled. The grey one covers a single channel.
    std::string name, bytes;
    std::uint32_t hint;
  } cases[] = {
      {"camera.jpg", orvanta::testing::camera_jpeg(1600, 1200, 3), 320},
      {"portrait.jpg", orvanta::testing::camera_jpeg(1200, 1600, 4), 512},
      {"grey.jpg", make_jpeg_plain(1500, 700, 1, {90}), 320},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = put(c.name, c.bytes);
    auto got = open_image(path, c.hint);
    ASSERT_TRUE(got.ok()) << got.error;
    FILE* f = std::fopen(path.c_str(), "rb");
    // Twice the hint is the minimum the opener has to use as well. With another value here the two
    // decodes could differ in scale, and the pixels would no longer be equal.
    auto scaled = decode_jpeg(JpegSource{f}, 2 * c.hint);
    std::fclose(f);
    ASSERT_TRUE(scaled.ok()) << scaled.error;
    // The target is derived from the stored size and not from the scaled image, whose sides
    // libjpeg rounds up and whose aspect may differ slightly. For the grey file 700 * 320 / 1500 =
    // 149.3, so the target is 320x149.
    const Size full = scaled.value->stored;
    const Size box = shrink_box(full.width, full.height, c.hint);
    const Size target = fit_size(full.width, full.height, box.width, box.height);
    const Image want = resize_exact(scaled.value->image, target.width, target.height);
    EXPECT_EQ((Size{got.value->width, got.value->height}), target);
    EXPECT_EQ(got.value->layout, want.layout);
    EXPECT_TRUE(got.value->pixels == want.pixels);
  }
}

// ---- format routes ----

TEST_F(OpenImage, HeaderByBytesDecodeByExtensionWithExactTexts) {
  const auto jpeg = make_jpeg_of(40, 30);
  const auto png = make_png(4, 3, 2);
  // The length 24 is given explicitly because the text begins with NUL bytes and would otherwise
  // be empty. The literal is split after \x18 because the f of ftyp is a hex digit and would be
  // read as part of the escape.
  const std::string heic = std::string(
                               "\0\0\0\x18"
                               "ftypheic\0\0\0\0mif1heic",
                               24) +
                           std::string(64, '\0');
  // Two steps can fail, each with its own prefix. The size is read from the bytes, whatever the
  // name says, so a PNG named .jpg passes that step and fails only in the JPEG decoder chosen by
  // the extension. A JPEG without an extension also has a readable size but no decoder. cut.jpg
  // keeps 20 bytes, which is the start marker and the JFIF segment, so no frame header with a size
  // is left.
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // empty: opens; "@" stands for the path
  } cases[] = {
      {"photo.jpg", jpeg, ""},
      {"PHOTO.JPG", jpeg, ""},
      {"photo.JpEg", jpeg, ""},
      {"photo.jfif", jpeg, ""},
      {"photo.png", png, ""},
      {"png-named.jpg", png, "无法打开图片: Not a JPEG file: starts with 0x89 0x50"},
      {"no-extension", jpeg, "无法打开图片: The image format could not be determined"},
      {"jpeg-named.png", jpeg, "无法打开图片: "},  // the PNG loader's own words follow
      {"empty.jpg", "", "无法读取图片尺寸: @"},
      {"text.jpg", "just some text, not a picture\n", "无法读取图片尺寸: @"},
      {"photo.heic", heic, "无法读取图片尺寸: @"},
      {"heic-named.jpg", heic, "无法读取图片尺寸: @"},
      {"unknown.xyz", "0123456789abcdefghij", "无法读取图片尺寸: @"},
      {"cut.jpg", jpeg.substr(0, 20), "无法读取图片尺寸: @"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = put(c.name, c.bytes);
    auto r = open_image(path, 320);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error;
      continue;
    }
    ASSERT_FALSE(r.ok());
    std::string want = c.error;
    // The directory differs from run to run, so the path can only be put into the expected text
    // here.
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, path);
    // For this case only the prefix is fixed. The length check makes sure that the loader's
    // message really follows it.
    if (c.error == "无法打开图片: ") {
      EXPECT_EQ(r.error.rfind(want, 0), 0u) << r.error;
      EXPECT_GT(r.error.size(), want.size());
    } else {
      EXPECT_EQ(r.error, want);
    }
  }
  // A missing file and a directory fail in the header step, with the same text as a file whose
  // header cannot be read.
  auto missing = open_image((dir / "missing.jpg").string(), 320);
  EXPECT_EQ(missing.error, "无法读取图片尺寸: " + (dir / "missing.jpg").string());
  auto folder = open_image(dir.string(), 320);
  EXPECT_EQ(folder.error, "无法读取图片尺寸: " + dir.string());
}

TEST(ImageFormats, SignatureTable) {
  // The s suffix keeps embedded NUL bytes: as a plain C string "II*\0" would be three bytes long.
  // Prefixes that are too short must stay Unknown, such as GIF8 without its version or the first
  // two bytes of a JPEG. RIFF alone is not enough either, as WAVE shows.
  struct Case {
    std::string bytes;
    Format want;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n"s, Format::Png},
      {"\xff\xd8\xff\xe0"s, Format::Jpeg},
      {"GIF89a"s, Format::Gif},
      {"GIF87a"s, Format::Gif},
      {"RIFF\0\0\0\0WEBPVP8 "s, Format::WebP},
      {"II*\0"s, Format::Tiff},
      {"MM\0*"s, Format::Tiff},
      {"BM"s, Format::Bmp},
      {"\0\0\1\0"s, Format::Ico},
      {"#?RADIANCE\n"s, Format::Hdr},
      {"#?RGBE"s, Format::Hdr},
      {"\x76\x2f\x31\x01"s, Format::Exr},
      {"P6\n"s, Format::Pnm},
      {"P7\n"s, Format::Pam},
      {"farbfeld"s, Format::Farbfeld},
      {"\0\0\0\x18"
       "ftypavif"s,
       Format::Heif},
      {"RIFF\0\0\0\0WAVE"s, Format::Unknown},
      {"GIF8"s, Format::Unknown},
      {""s, Format::Unknown},
      {"\xff\xd8"s, Format::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(sniff_format(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), c.want);
  }
  // Only the last dot of the last path component counts, and case is ignored. A dot in a directory
  // name, a leading dot as in .jpg and a trailing dot give no extension.
  EXPECT_EQ(format_from_extension("/a/b.JPG"), Format::Jpeg);
  EXPECT_EQ(format_from_extension("/a.jpg/b"), Format::Unknown);
  EXPECT_EQ(format_from_extension("/a/.jpg"), Format::Unknown);
  EXPECT_EQ(format_from_extension("/a/x.tar.ff"), Format::Farbfeld);
  EXPECT_EQ(format_from_extension("/a/x."), Format::Unknown);
}

// ---- one fixture per format ----

TEST(ImageFixtures, EveryFormatDecodesToItsKnownPixels) {
  // 3x2: red green blue / white black grey(128)
  const int rgb[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}, {128, 128, 128}};
  // The layout is part of the expectation: GIF and ICO come out with alpha although the picture is
  // opaque, and 16-bit files keep their depth. Only Radiance gets a tolerance, since it stores
  // colour as mantissas with a shared exponent.
  struct Case {
    const char* name;
    PixelLayout layout;
    int tolerance;  // per 8-bit sample
  } cases[] = {
      {"rgb.png", PixelLayout::RGB8, 0},    {"palette.png", PixelLayout::RGB8, 0}, {"rgb.webp", PixelLayout::RGB8, 0},
      {"rgb.tif", PixelLayout::RGB8, 0},    {"rgb.ppm", PixelLayout::RGB8, 0},     {"rgb.bmp", PixelLayout::RGB8, 0},
      {"rgb.tga", PixelLayout::RGB8, 0},    {"rgb.ico", PixelLayout::RGBA8, 0},    {"rgb.gif", PixelLayout::RGBA8, 0},
      {"rgb16.png", PixelLayout::RGB16, 0}, {"rgba.ff", PixelLayout::RGBA16, 0},   {"rgba.pam", PixelLayout::RGBA8, 0},
      {"rgb.hdr", PixelLayout::RGB32F, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = open_image(fixture(c.name).string(), 320);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.value->width, 3u);
    EXPECT_EQ(r.value->height, 2u);
    EXPECT_EQ(r.value->layout, c.layout);
    // Bringing every layout down to RGB8 lets one table of expected values serve all formats. The
    // alpha channel is dropped here, so it is checked separately below.
    auto eight = to_rgb8(*r.value);
    for (int i = 0; i < 6; ++i) {
      for (int k = 0; k < 3; ++k) {
        // Radiance holds linear light: sRGB 128 is 0.216 there, 55 in 8 bits.
        const int want = (c.layout == PixelLayout::RGB32F && i == 5) ? 55 : rgb[i][k];
        EXPECT_NEAR(px8(eight, i % 3, i / 3, k), want, c.tolerance) << "pixel " << i;
      }
    }
  }
  // The farbfeld alphas: 0xffff except the white (0x8000) and the black (0) pixels.
  auto ff = open_image(fixture("rgba.ff").string(), 320);
  // Farbfeld stores its samples big-endian, while the pixels are read here in the machine's own
  // order. A loader that forgot to swap would give 0x0080 for 0x8000 on a little-endian machine.
  // Alpha of pixel i is at 4 * i + 3, so 15 belongs to pixel 3 (white) and 19 to pixel 4 (black).
  const auto* s = reinterpret_cast<const std::uint16_t*>(ff.value->pixels.data());
  EXPECT_EQ(s[3], 0xFFFF);
  EXPECT_EQ(s[15], 0x8000);
  EXPECT_EQ(s[19], 0);
}

TEST_F(OpenImage, OpenExrDecodesToFloatRgba) {
  // 3x2 in linear light: red green blue / white black half; written with float and with half
  // samples, without alpha and with an alpha of 0.25. The loader gives RGBA floats with alpha on
  // the scale of the colour, a missing alpha as 1.
  const std::vector<float> rgb = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0.5f, 0.5f, 0.5f};
  // The colours and alphas used are 0, 0.25, 0.5 and 1, all exact in half precision. The half
  // files can therefore be compared for equality, just like the float ones.
  struct Case {
    const char* name;
    bool half;
    float alpha;  // -1: no alpha channel
  } cases[] = {{"float", false, -1}, {"half", true, -1}, {"float-alpha", false, 0.25f}, {"half-alpha", true, 0.25f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool half = c.half;
    const auto bytes = make_exr(3, 2, rgb, half, 0, 0, c.alpha);
    const auto path = put(std::string(c.name) + ".exr", bytes);
    auto size = read_image_size(path);
    ASSERT_TRUE(size.ok()) << size.error;
    EXPECT_EQ(*size.value, (Size{3, 2}));
    auto r = open_image(path, 320);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ((Size{r.value->width, r.value->height}), (Size{3, 2}));
    ASSERT_EQ(r.value->layout, PixelLayout::RGBA32F);
    // 6 pixels of 4 channels with 4 bytes each, 96 bytes in all. The reads through the float
    // pointer below rely on this size.
    ASSERT_EQ(r.value->pixels.size(), 6u * 4 * 4);
    const auto* f = reinterpret_cast<const float*>(r.value->pixels.data());
    for (int i = 0; i < 6; ++i) {
      // The inner c is the channel and hides the case of the same name; the alpha check on the
      // next line uses the case again. The colours stay unchanged next to an alpha of 0.25, so
      // they are not multiplied by it.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(f[i * 4 + c], rgb[i * 3 + c]) << "pixel " << i << " channel " << c;
      EXPECT_EQ(f[i * 4 + 3], c.alpha < 0 ? 1.0f : c.alpha) << "pixel " << i;
    }
    // Named by its bytes alone it is found too, and a thumbnail comes out of it.
    const auto bare = put(std::string(c.name) + "-exr", bytes);
    EXPECT_TRUE(read_image_size(bare).ok());
    // The image is moved into the encoder, so `r` must not be read after this. At 3x2 it is below
    // the thumbnail size and keeps its dimensions.
    auto url = encode_thumbnail(std::move(*r.value));
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(jpeg_size(jpeg_of_url(*url)), (Size{3, 2}));
  }
}

// Grey files must not be widened to RGB. Bilevel pixels come out as one byte each, 0 or 255, and
// not as packed bits.
TEST(ImageFixtures, GreyAndBilevelStayGrey) {
  auto pgm = open_image(fixture("grey.pgm").string(), 320);
  ASSERT_TRUE(pgm.ok()) << pgm.error;
  EXPECT_EQ(pgm.value->layout, PixelLayout::L8);
  EXPECT_EQ(pgm.value->pixels, (std::vector<std::uint8_t>{0, 64, 128, 192, 255, 10}));
  auto pbm = open_image(fixture("mono.pbm").string(), 320);
  ASSERT_TRUE(pbm.ok()) << pbm.error;
  EXPECT_EQ(pbm.value->layout, PixelLayout::L8);
  EXPECT_EQ(pbm.value->pixels, (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 255}));
}

TEST_F(OpenImage, GreyAndCmykJpegs) {
  auto grey = open_image(put("g.jpg", make_jpeg_plain(16, 8, 1, {77})), 320);
  ASSERT_TRUE(grey.ok()) << grey.error;
  EXPECT_EQ(grey.value->layout, PixelLayout::L8);
  // JPEG is lossy, so even a flat picture may be off by one.
  EXPECT_NEAR(grey.value->pixels[0], 77, 1);
  // Adobe CMYK is stored inverted: (255, 0, 0, 255) is no cyan, full magenta and yellow: red.
  auto cmyk = open_image(put("c.jpg", make_jpeg_plain(16, 8, 4, {255, 0, 0, 255})), 320);
  ASSERT_TRUE(cmyk.ok()) << cmyk.error;
  EXPECT_EQ(cmyk.value->layout, PixelLayout::RGB8);
  EXPECT_NEAR(px8(*cmyk.value, 3, 3, 0), 255, 2);
  EXPECT_NEAR(px8(*cmyk.value, 3, 3, 1), 0, 2);
  EXPECT_NEAR(px8(*cmyk.value, 3, 3, 2), 0, 2);
}

// ---- decompression bombs ----

TEST_F(OpenImage, HeadersDeclaringHugeSizesFailBeforeAnyPixelMemory) {
  // Each file is a few bytes or a tiny picture whose header claims a huge one. If the size were
  // checked only after allocating, the smallest of these would already need 20000 * 20000 * 3
  // bytes, 1.2 GB.
  const auto small = make_jpeg_of(16, 16);
  std::string ff_head = "farbfeld";
  be32(ff_head, 65535);
  be32(ff_head, 65535);
  std::string ff20 = "farbfeld";
  be32(ff20, 20000);
  be32(ff20, 20000);
  // The JPEG rows are refused for their declared size, although a decode at 1/8 (20000 / 8 = 2500)
  // would be enough for the hint 320. The rows cover several loaders, so the limit has to hold in
  // each of them.
  struct Case {
    std::string name, bytes;
    Size declared;
  } cases[] = {
      {"bomb20k.png", make_png(4, 4, 6, 1, 20000, 20000), {20000, 20000}},
      {"bomb64k.png", make_png(4, 4, 6, 1, 65535, 65535), {65535, 65535}},
      {"bomb64k-grey.png", make_png(4, 4, 0, 1, 65535, 65535), {65535, 65535}},
      {"bomb20k.jpg", with_declared_size(small, 20000, 20000), {20000, 20000}},
      {"bomb64k.jpg", with_declared_size(small, 65500, 65500), {65500, 65500}},
      {"bomb64k.ff", ff_head + std::string(64, '\0'), {65535, 65535}},
      {"bomb20k.ff", ff20 + std::string(64, '\0'), {20000, 20000}},
      {"bomb20k.tif", tiff_declaring(20000, 20000, 3), {20000, 20000}},
      {"bomb64k.tif", tiff_declaring(65535, 65535), {65535, 65535}},
      {"bomb64k.gif", gif_declaring(65535, 65535), {65535, 65535}},
      {"bomb20k.gif", gif_declaring(20000, 20000), {20000, 20000}},
      {"bomb20k.exr", make_exr(1, 1, {0, 0, 0}, false, 20000, 20000), {20000, 20000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = put(c.name, c.bytes);
    // This shows that the refusal below comes from the size limit and not from a header that could
    // not be parsed.
    auto size = read_image_size(path);
    ASSERT_TRUE(size.ok()) << size.error;  // the header itself is fine
    EXPECT_EQ(*size.value, c.declared);
    const auto start = std::chrono::steady_clock::now();
    auto r = open_image(path, 320);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind("无法打开图片: Image is too large: ", 0), 0u) << r.error;
    // A generous time bound: it catches a loader that works through the declared pixels before it
    // gives up, without failing on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // Beyond what libjpeg reads at all (65500): the header step already refuses it.
  const auto over = put("over.jpg", with_declared_size(small, 65535, 65535));
  EXPECT_EQ(open_image(over, 320).error, "无法读取图片尺寸: " + over);
}

TEST_F(OpenImage, ImagesJustUnderTheLimitStillOpen) {
  // 4096 x 4096 grey is 16 MiB: well within the limit, opened and shrunk.
  auto r = open_image(put("big.png", make_png(4096, 4096, 0)), 512);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ((Size{r.value->width, r.value->height}), (Size{512, 512}));
  EXPECT_EQ(r.value->layout, PixelLayout::L8);
}

// ---- the decode bound ----

TEST_F(OpenImage, ConcurrentDecodesStayUnderTheBound) {
  const auto path = put("p.jpg", make_jpeg_of(1600, 1200));
  // The peak is a high-water mark that earlier tests in the same process have already raised.
  reset_decode_peak();
  // Three times as many threads as allowed decodes, so that some have to wait for a place if the
  // threads overlap.
  const std::size_t threads = decode_limit() * 3;
  std::atomic<int> ok{0};
  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < threads; ++i) {
    pool.emplace_back([&] {
      // Results are counted in an atomic and checked after the join, which keeps the assertions on
      // the main thread. The second round shows that a place is given back after a decode.
      for (int k = 0; k < 2; ++k) ok += open_image(path, 320).ok() ? 1 : 0;
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(ok.load(), int(threads) * 2);
  EXPECT_LE(decode_peak(), decode_limit());
  // Guards against a counter that never counts. Nothing higher can be demanded, since the
  // scheduler might run the threads one after another.
  EXPECT_GE(decode_peak(), 1u);
}

// ---- the thumbnail encoder ----

// The marker segments of a JPEG up to SOS: code and payload.
std::vector<std::pair<unsigned, std::string>> markers(const std::string& j) {
  std::vector<std::pair<unsigned, std::string>> out;
  // Skips the two bytes of the start marker, which has no length field.
  std::size_t i = 2;
  while (i + 4 <= j.size() && static_cast<unsigned char>(j[i]) == 0xFF) {
    const unsigned code = static_cast<unsigned char>(j[i + 1]);
    // The big-endian length includes its own two bytes but not the marker. For the JFIF segment it
    // is 16: the payload has 14 bytes, and the next marker lies 2 + 16 = 18 bytes further on, at
    // offset 20.
    const std::size_t len =
        (std::size_t(static_cast<unsigned char>(j[i + 2])) << 8) | static_cast<unsigned char>(j[i + 3]);
    out.emplace_back(code, j.substr(i + 4, len - 2));
    // Compressed data follows this segment without a length, so walking on by lengths would go
    // astray.
    if (code == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

TEST(Thumbnail, EncoderWritesTheExactBaselineJpeg) {
  auto url = encode_thumbnail(gradient(50, 30));
  ASSERT_TRUE(url);
  const auto jpeg = jpeg_of_url(*url);
  EXPECT_EQ(jpeg_size(jpeg), (Size{50, 30}));
  // The start marker and the whole JFIF segment. The length argument is needed because the bytes
  // contain NULs.
  const std::string jfif("\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  EXPECT_EQ(jpeg.substr(0, 20), jfif);
  // The example quantization tables of the JPEG standard, row by row. The chroma table is 99
  // everywhere except in its upper left 4x4 corner, so it is filled first and the corner copied
  // in.
  static const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int chroma[64];
  for (int i = 0; i < 64; ++i) chroma[i] = 99;
  const int top[16] = {17, 18, 24, 47, 18, 21, 26, 66, 24, 26, 56, 99, 47, 66, 99, 99};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) chroma[r * 8 + c] = top[r * 4 + c];
  // Entry k is the row-by-row position of the k-th coefficient in file order. A DQT segment stores
  // its values in this zigzag order, so file byte k is compared with base[zigzag[k]].
  static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  // Quality 80 scales the tables to 200 - 2 * 80 = 40 percent, rounded: 16 becomes 690 / 100 = 6
  // and 99 becomes 4010 / 100 = 40. The lower bound matters because a divisor of 0 is not allowed.
  auto q80 = [](int t) { return std::clamp((t * 40 + 50) / 100, 1, 255); };
  std::vector<std::string> dqt;
  int sof0 = 0, dht = 0;
  for (const auto& [code, body] : markers(jpeg)) {
    EXPECT_FALSE(code >= 0xE1 && code <= 0xEF) << "APPn " << code;
    EXPECT_NE(code, 0xFEu) << "comment";
    EXPECT_NE(code, 0xC2u) << "progressive";
    if (code == 0xDB) {
      // One segment may hold several tables: 1 + 64 bytes each, 8-bit precision.
      for (std::size_t k = 0; k + 65 <= body.size(); k += 65) dqt.push_back(body.substr(k, 65));
    }
    if (code == 0xC4) ++dht;
    if (code == 0xC0) {
      ++sof0;
      // One byte of precision, two each for height and width, one for the component count, then
      // three bytes per component: 15 in all. The indexing below depends on this.
      ASSERT_EQ(body.size(), 6u + 3 * 3);
      EXPECT_EQ(static_cast<unsigned char>(body[0]), 8);
      EXPECT_EQ(static_cast<unsigned char>(body[5]), 3);
      // 0x11 is a sampling factor of 1 in both directions, so colour is stored at full resolution.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<unsigned char>(body[6 + 3 * c + 1]), 0x11) << "component " << c;
    }
  }
  EXPECT_EQ(sof0, 1);
  // Like the quantization tables, the Huffman tables may share one segment, so their number of
  // segments is left open.
  EXPECT_GE(dht, 1);
  // The loop below reads both entries, so the test has to stop here if one is missing.
  ASSERT_EQ(dqt.size(), 2u);
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(static_cast<unsigned char>(dqt[t][0]), t);  // precision 0, table id t
    const int* base = t == 0 ? luma : chroma;
    for (int k = 0; k < 64; ++k)
      EXPECT_EQ(static_cast<unsigned char>(dqt[t][1 + k]), q80(base[zigzag[k]])) << t << ":" << k;
  }
}

// The size is reduced twice on this way: 1920x1080 is opened as 320x180 and encoded as 96x54.
// 10000x1 is opened as 320x1, and the thumbnail rule then makes it 1x1.
TEST_F(OpenImage, ThumbnailSizesThroughTheOpener) {
  struct Case {
    Size file, want;
  } cases[] = {{{50, 30}, {50, 30}},
               {{1920, 1080}, {96, 54}},
               {{10000, 1}, {1, 1}},
               {{1080, 1920}, {54, 96}},
               {{96, 96}, {96, 96}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file.width << "x" << c.file.height);
    auto img = open_image(put("t.jpg", make_jpeg_of(c.file.width, c.file.height)), 320);
    ASSERT_TRUE(img.ok());
    auto url = encode_thumbnail(std::move(*img.value));
    ASSERT_TRUE(url);
    EXPECT_EQ(jpeg_size(jpeg_of_url(*url)), c.want);
  }
}

TEST(Thumbnail, EveryLayoutBecomesRgbAndTooWideIsRefused) {
  Image grey16;
  grey16.width = 4, grey16.height = 2, grey16.layout = PixelLayout::L16;
  grey16.pixels.assign(4 * 2 * 2, 0xFF);
  auto u = encode_thumbnail(grey16);
  ASSERT_TRUE(u);
  EXPECT_EQ(jpeg_size(jpeg_of_url(*u)), (Size{4, 2}));
  Image wide;
  wide.width = 70000, wide.height = 1, wide.layout = PixelLayout::L8;
  wide.pixels.assign(70000, 1);
  EXPECT_TRUE(encode_thumbnail(wide, 96));                  // shrunk first: fine
  // A limit of 100000 leaves the width at 70000, more than the 65500 libjpeg accepts. The move has
  // to come last, since the call above still needs the pixels.
  EXPECT_FALSE(encode_thumbnail(std::move(wide), 100000));  // kept at 70000 wide: refused
  EXPECT_FALSE(encode_thumbnail(Image{}, 96));
}

// The lengths cover every padding case: one byte left over gives two equals signs, two bytes give
// one, three give none. The last input consists of the values 62, 63, 63, 62 and so pins down +
// and / instead of the URL variant.
TEST(Thumbnail, Base64IsStandardAndPadded) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("foob"), "Zm9vYg==");
  EXPECT_EQ(base64(std::string("\xfb\xff\xfe", 3)), "+//+");
}

// ---- pixels ----

TEST(Resample, ExactSizesBothWaysAndFlatStaysFlat) {
  for (PixelLayout l : {PixelLayout::L8, PixelLayout::RGBA16, PixelLayout::RGB32F, PixelLayout::LA8}) {
    Image img;
    img.width = 100, img.height = 50, img.layout = l;
    img.pixels.resize(100 * 50 * img.pixel_bytes());
    if (l == PixelLayout::RGB32F) {
      auto* f = reinterpret_cast<float*>(img.pixels.data());
      for (std::size_t i = 0; i < 100 * 50 * 3; ++i) f[i] = 0.25f;
    } else {
      // With every byte at 0x40 a 16-bit sample is 0x4040 in either byte order, so one byte
      // comparison works for 8-bit and 16-bit layouts.
      std::fill(img.pixels.begin(), img.pixels.end(), 0x40);
    }
    // Covers enlarging, shrinking, a single pixel, and shrinking one axis while the other stays or
    // grows. A flat picture has to stay flat, so weights that do not add up to 1 would show in the
    // last sample.
    for (Size s : {Size{512, 256}, Size{7, 3}, Size{1, 1}, Size{100, 1}, Size{3, 977}}) {
      auto out = resize_exact(img, s.width, s.height);
      EXPECT_EQ((Size{out.width, out.height}), s);
      EXPECT_EQ(out.layout, l);
      ASSERT_EQ(out.pixels.size(), std::size_t(s.width) * s.height * img.pixel_bytes());
      if (l == PixelLayout::RGB32F) {
        EXPECT_NEAR(reinterpret_cast<const float*>(out.pixels.data())[out.pixels.size() / 4 - 1], 0.25f, 1e-5);
      } else {
        EXPECT_EQ(out.pixels.back(), 0x40);
      }
    }
  }
  // A huge shrink in one call (beyond one kernel step) still lands exactly.
  Image line;
  // 65535 to 3 is a factor of 21845, far more than the 64 a single step covers. Rounding errors
  // from several steps must not move the value away from 200.
  line.width = 65535, line.height = 2, line.layout = PixelLayout::L8;
  line.pixels.assign(65535 * 2, 200);
  auto one = resize_exact(line, 3, 1);
  EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{200, 200, 200}));
}

TEST(Resample, RowsResampledAsTheyComeEqualTheWholeImageResampled) {
  // 6400x64 to 100x1 is exactly 64x on both axes, the largest ratio `begin` still accepts. The
  // one-pixel rows and columns cover images in which an axis has no neighbours.
  struct Case {
    PixelLayout layout;
    Size in, out;
  } cases[] = {
      {PixelLayout::RGB8, {1000, 750}, {320, 240}}, {PixelLayout::RGB8, {750, 1000}, {240, 320}},
      {PixelLayout::L8, {641, 480}, {320, 240}},    {PixelLayout::RGBA8, {37, 5}, {7, 5}},
      {PixelLayout::LA8, {5, 37}, {5, 1}},          {PixelLayout::RGB8, {1250, 1}, {320, 1}},
      {PixelLayout::RGB8, {1, 1250}, {1, 320}},     {PixelLayout::L8, {6400, 64}, {100, 1}},
      {PixelLayout::RGB8, {30, 20}, {60, 40}},  // enlarging goes too
  };
  // The fixed seed gives the same noise on every run, so a failure can be repeated. Noise shows a
  // misplaced row or weight that a flat picture would hide.
  std::mt19937 rng(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.width << "x" << c.in.height << " to " << c.out.width << "x"
                                      << c.out.height);
    Image img;
    img.width = c.in.width, img.height = c.in.height, img.layout = c.layout;
    img.pixels.resize(std::size_t(c.in.width) * c.in.height * img.pixel_bytes());
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    RowResizer rows;
    ASSERT_TRUE(rows.begin(c.in, c.layout, c.out));
    // Rows go in from top to bottom, each once, after `begin` has accepted the sizes; `take` comes
    // after the last one.
    for (std::uint32_t y = 0; y < c.in.height; ++y) rows.push_row(&img.pixels[y * img.row_bytes()]);
    const Image got = rows.take();
    const Image want = resize_exact(img, c.out.width, c.out.height);
    EXPECT_EQ((Size{got.width, got.height}), c.out);
    EXPECT_EQ(got.layout, c.layout);
    EXPECT_TRUE(got.pixels == want.pixels);
  }
  // Beyond one step (more than 64x on an axis) and wider samples it declines.
  RowResizer rows;
  // 6500 to 100 is a factor of 65, just over the limit. An empty axis is declined as well, so
  // callers have to check the result of `begin` before pushing rows.
  EXPECT_FALSE(rows.begin({6500, 10}, PixelLayout::L8, {100, 10}));
  EXPECT_FALSE(rows.begin({100, 10}, PixelLayout::RGB16, {10, 1}));
  EXPECT_FALSE(rows.begin({0, 10}, PixelLayout::L8, {1, 1}));
}

TEST(Resample, EnlargingInterpolatesBetweenNeighbours) {
  Image img;
  img.width = 2, img.height = 1, img.layout = PixelLayout::L8;
  img.pixels = {0, 200};
  // Pixel centres are mapped: output 1 lies at 1.5 * 2 / 4 - 0.5 = 0.25, a quarter of the way from
  // 0 to 200, which gives 50. Output 0 lies at -0.25, outside the image, and takes the edge value.
  auto out = resize_exact(img, 4, 1);
  ASSERT_EQ(out.pixels.size(), 4u);
  EXPECT_EQ(out.pixels[0], 0);  // edges clamp
  EXPECT_EQ(out.pixels[3], 200);
  EXPECT_EQ(out.pixels[1], 50);  // 3/4 * 0 + 1/4 * 200
  EXPECT_EQ(out.pixels[2], 150);
}

TEST(Resample, OrientationTurnsUpright) {
  // 3x2 with values 1..6 in reading order.
  Image img;
  img.width = 3, img.height = 2, img.layout = PixelLayout::L8;
  img.pixels = {1, 2, 3, 4, 5, 6};
  // The numbers are the EXIF orientations. From 5 to 8 width and height change places: 6 turns
  // clockwise, so the left column read upwards (4, 1) becomes the top row, and 8 turns the other
  // way. A value out of range such as 9 leaves the image as it is.
  struct Case {
    int orientation;
    Size size;
    std::vector<std::uint8_t> pixels;
  } cases[] = {
      {1, {3, 2}, {1, 2, 3, 4, 5, 6}}, {2, {3, 2}, {3, 2, 1, 6, 5, 4}}, {3, {3, 2}, {6, 5, 4, 3, 2, 1}},
      {4, {3, 2}, {4, 5, 6, 1, 2, 3}}, {5, {2, 3}, {1, 4, 2, 5, 3, 6}}, {6, {2, 3}, {4, 1, 5, 2, 6, 3}},
      {7, {2, 3}, {6, 3, 5, 2, 4, 1}}, {8, {2, 3}, {3, 6, 2, 5, 1, 4}}, {9, {3, 2}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto out = apply_orientation(img, c.orientation);
    EXPECT_EQ((Size{out.width, out.height}), c.size);
    EXPECT_EQ(out.pixels, c.pixels);
  }
}

TEST(Resample, RgbConversionScalesAndDropsAlpha) {
  Image la16;
  la16.width = 1, la16.height = 1, la16.layout = PixelLayout::LA16;
  la16.pixels.resize(4);
  // 0x8080 is 128 * 257 and so maps exactly to 128. The alpha of 0 must not darken the grey,
  // because it is dropped and not blended.
  const std::uint16_t v[2] = {0x8080, 0x0000};
  std::memcpy(la16.pixels.data(), v, 4);
  EXPECT_EQ(to_rgb8(la16).pixels, (std::vector<std::uint8_t>{128, 128, 128}));
  Image f;
  f.width = 1, f.height = 1, f.layout = PixelLayout::RGBA32F;
  f.pixels.resize(16);
  // Values outside 0 to 1 are clamped, 1.5 to 255 and -1 to 0, while 0.5 * 255 = 127.5 rounds up
  // to 128.
  const float fv[4] = {1.5f, 0.5f, -1.0f, 0.0f};
  std::memcpy(f.pixels.data(), fv, 16);
  EXPECT_EQ(to_rgb8(f).pixels, (std::vector<std::uint8_t>{255, 128, 0}));
}

// ---- face rectangles ----

TEST(FaceRectangle, CropCases) {
  // Fractions are scaled to a 320x240 image: 0.25 gives x = 80 and y = 60. A start on or beyond
  // the right or bottom border gives no rectangle, and 0.999 * 320 = 319.7 rounds to 320 and
  // counts as such. A negative or NaN start becomes 0, a zero or negative size becomes 1, and a
  // size that reaches past the border is cut: from 288 only 32 columns are left.
  struct Case {
    float x, y, w, h;
    std::optional<Rect> want;
  } cases[] = {
      {0.25f, 0.25f, 0.5f, 0.5f, Rect{80, 60, 160, 120}},
      {1.0f, 0.0f, 0.5f, 0.5f, std::nullopt},
      {0.0f, 1.0f, 0.5f, 0.5f, std::nullopt},
      {0.999f, 0.0f, 0.5f, 0.5f, std::nullopt},  // rounds onto the right border
      {0.5f, 0.5f, 0.0f, 0.0f, Rect{160, 120, 1, 1}},
      {-0.2f, 0.0f, 1.5f, 1.0f, Rect{0, 0, 320, 240}},
      {0.9f, 0.9f, 0.5f, 0.5f, Rect{288, 216, 32, 24}},
      {-5.0f, -5.0f, -1.0f, -1.0f, Rect{0, 0, 1, 1}},
      {std::nanf(""), 0.0f, 0.5f, 0.5f, Rect{0, 0, 160, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
    EXPECT_EQ(face_rectangle(320, 240, c.x, c.y, c.w, c.h), c.want);
  }
}

}  // namespace
}  // namespace orvanta::image_util
