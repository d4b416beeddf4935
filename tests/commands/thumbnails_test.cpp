/*
 * Tests the thumbnail commands through the registry, the way a caller reaches them: arguments go
 * in as JSON, and the answer is a data URL, a map of them, or an error text. Each test writes
 * small generated pictures into a temporary folder, calls a command and decodes the returned JPEG
 * to check its size and sometimes its pixels. The expected sizes follow one rule: the longer side
 * shrinks to 96 pixels and smaller pictures are not enlarged.
 */
#include <gtest/gtest.h>

#include <set>

#include "commands/files.h"
#include "file_ops/file_ops.h"
#include "image_util/image_util.h"
#include "image_util/jpeg_codec.h"
#include "image_util/test_util.h"
#include "metadata/exif_test_util.h"
#include "metadata/jpeg_segments.h"
#include "support/photos.h"
#include "support/recording.h"

namespace orvanta {
namespace {

using image_util::Image;
using image_util::Size;
using image_util::testing::gradient;
using image_util::testing::jpeg_of_url;
using image_util::testing::make_jpeg_of;
using image_util::testing::make_png;
using orvanta::testing::TempDir;
using orvanta::testing::write_bytes;

// The thumbnail of a data URL, decoded.
Image thumb(const std::string& url) {
  // Has to outlive the decode call, which is handed a pointer into this buffer. On failure the
  // empty image has size 0x0, so the caller's size check fails too.
  const auto jpeg = jpeg_of_url(url);
  auto d = image_util::decode_jpeg(
      image_util::JpegSource{nullptr, reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
  EXPECT_TRUE(d.ok()) << d.error;
  return d.ok() ? d.value->image : Image{};
}
Size size_of(const Image& i) { return {i.width, i.height}; }

// A JPEG with an EXIF block holding only the orientation.
std::string with_orientation(const std::string& jpeg, std::uint16_t orientation) {
  using namespace metadata::test;
  // The block is built from scratch and goes in after the APP0 segment, leaving the picture data
  // as it was; only the way it is to be shown changes.
  const auto tiff = block_of({field(0, metadata::TagGroup::Tiff, metadata::tag::Orientation, shorts({orientation}))});
  return orvanta::testing::insert_after_app0(jpeg, metadata::build_exif_segment(tiff));
}

class ThumbnailCommands : public ::testing::Test {
 protected:
  void SetUp() override { register_thumbnail_commands(registry); }
  // Returns the full path as text, ready to be used as an argument. A repeated name overwrites the
  // earlier file.
  std::string put(const std::string& name, const std::string& bytes) {
    write_bytes(dir / name, bytes);
    return (dir / name).string();
  }
  testing::Answer call(const std::string& command, const ojson& args) {
    return testing::call(registry, command, args.dump());
  }
  Registry registry;
  TempDir dir;
};

TEST_F(ThumbnailCommands, GetThumbnailAnswersADataUrlOrTheOpenersText) {
  const auto photo = put("photo.jpg", make_jpeg_of(1920, 1080));
  auto a = call("get_thumbnail", {{"path", photo}});
  ASSERT_TRUE(a.ok) << a.text;
  // 1920 shrinks to 96, a factor of 20, and 1080 / 20 = 54.
  EXPECT_EQ(size_of(thumb(json::parse(a.text).get<std::string>())), (Size{96, 54}));

  const auto text = put("text.jpg", "not a picture");
  EXPECT_EQ(testing::error_text(call("get_thumbnail", {{"path", text}})), "无法读取图片尺寸: " + text);
  // PNG data under a .jpg name fails with a different error than plain text does, while the batch
  // test gets a thumbnail from a PNG named .png. Only the start of the message is fixed here.
  const auto png = put("png.jpg", make_png(8, 8, 2));
  EXPECT_EQ(testing::error_text(call("get_thumbnail", {{"path", png}})).rfind("无法打开图片: ", 0), 0u);
  const auto relative = std::string("relative/photo.jpg");  // opened as given, not checked
  EXPECT_EQ(testing::error_text(call("get_thumbnail", {{"path", relative}})), "无法读取图片尺寸: " + relative);
  EXPECT_FALSE(call("get_thumbnail", ojson::object()).ok);
}

// The stored 640x360 frame shrinks to 96x54; orientation 6 swaps the sides to 54x96 for both the
// single and the batch command. The face command skips the turn, so its crop fractions refer to
// the frame as stored.
TEST_F(ThumbnailCommands, ThumbnailsAreShownUprightFaceCropsKeepTheStoredFrame) {
  // Stored landscape, red growing left to right; orientation 6 means "turn 90 degrees clockwise".
  const auto stored = *image_util::encode_jpeg_rgb8(gradient(640, 360));
  const auto phone = put("phone.jpg", with_orientation(stored, 6));
  auto a = call("get_thumbnail", {{"path", phone}});
  ASSERT_TRUE(a.ok) << a.text;
  const Image up = thumb(json::parse(a.text).get<std::string>());
  ASSERT_EQ(size_of(up), (Size{54, 96}));
  // The stored left edge (no red) is now the top; the stored right edge the bottom.
  EXPECT_LT(image_util::testing::px8(up, 27, 2, 0), 40);
  // Samples the red channel in the middle column, near the top and near the bottom. Size alone
  // would not tell a clockwise turn from a counter-clockwise one; the limits 40 and 215 leave room
  // for scaling and JPEG loss.
  EXPECT_GT(image_util::testing::px8(up, 27, 93, 0), 215);

  auto batch = call("get_thumbnails_batch", {{"paths", {phone}}});
  ASSERT_TRUE(batch.ok);
  EXPECT_EQ(size_of(thumb(json::parse(batch.text)[phone].get<std::string>())), (Size{54, 96}));

  auto face = call("get_face_thumbnail", {{"path", phone}, {"crop", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}});
  ASSERT_TRUE(face.ok) << face.text;
  EXPECT_EQ(size_of(thumb(json::parse(face.text).get<std::string>())), (Size{96, 54}));

  // Of these values only 8 swaps the sides. 3 is a half turn, which keeps the shape, and 0 and 99
  // lie outside the EXIF range 1 to 8 and count as upright. Every pass rewrites o.jpg, so an
  // answer remembered by path alone would show up at 8.
  for (int o : {1, 3, 8, 0, 99}) {
    SCOPED_TRACE(o);
    const auto p = put("o.jpg", with_orientation(stored, static_cast<std::uint16_t>(o)));
    auto r = call("get_thumbnail", {{"path", p}});
    ASSERT_TRUE(r.ok);
    const bool turned = o == 8;
    EXPECT_EQ(size_of(thumb(json::parse(r.text).get<std::string>())), turned ? (Size{54, 96}) : (Size{96, 54}));
  }
}

TEST_F(ThumbnailCommands, BatchKeepsEachGoodPathOnceAndLeavesOutFailures) {
  const auto a = put("a.jpg", make_jpeg_of(400, 300));
  const auto b = put("b.png", make_png(50, 30, 2));
  const auto bad = put("bad.jpg", "nope");
  const auto missing = (dir / "missing.jpg").string();
  // One path is given twice, one file is missing and one is no picture: the answer still succeeds,
  // with a single key for the repeated path and none for the failures.
  auto r = call("get_thumbnails_batch", {{"paths", {a, missing, b, bad, a}}});
  ASSERT_TRUE(r.ok) << r.text;
  const auto map = json::parse(r.text);
  ASSERT_TRUE(map.is_object());
  std::set<std::string> keys;
  for (const auto& [k, v] : map.items()) keys.insert(k);
  EXPECT_EQ(keys, (std::set<std::string>{a, b}));
  EXPECT_EQ(size_of(thumb(map[a].get<std::string>())), (Size{96, 72}));
  // 50x30 is already below 96, so it keeps its size.
  EXPECT_EQ(size_of(thumb(map[b].get<std::string>())), (Size{50, 30}));

  auto empty = call("get_thumbnails_batch", {{"paths", ojson::array()}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, "{}");

  // Many paths at once, in parallel, all answered.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back(put("m" + std::to_string(i) + ".jpg", make_jpeg_of(700 + i, 500)));
  auto big = call("get_thumbnails_batch", {{"paths", many}});
  ASSERT_TRUE(big.ok);
  EXPECT_EQ(json::parse(big.text).size(), many.size());
}

TEST_F(ThumbnailCommands, FaceThumbnailCropCases) {
  const auto photo = put("face.jpg", make_jpeg_of(320, 240));
  struct Case {
    double x, y, w, h;
    std::optional<Size> want;  // none: "人脸缩略图生成失败"
  } cases[] = {
      {0.25, 0.25, 0.5, 0.5, Size{96, 72}}, {1.0, 0.2, 0.5, 0.5, std::nullopt},  {0.2, 1.0, 0.5, 0.5, std::nullopt},
      {0.5, 0.5, 0.0, 0.5, Size{1, 96}},    {-0.2, 0.0, 1.5, 1.0, Size{96, 72}}, {0.0, 0.0, 0.1, 0.1, Size{32, 24}},
      {0.9, 0.9, 0.5, 0.5, Size{32, 24}},   {2.0, 2.0, 2.0, 2.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
    auto r = call("get_face_thumbnail", {{"path", photo}, {"crop", {{"x", c.x}, {"y", c.y}, {"w", c.w}, {"h", c.h}}}});
    if (c.want) {
      ASSERT_TRUE(r.ok) << r.text;
      EXPECT_EQ(size_of(thumb(json::parse(r.text).get<std::string>())), *c.want);
    } else {
      EXPECT_EQ(testing::error_text(r), "人脸缩略图生成失败");
    }
  }
  const auto text = put("t.jpg", "x");
  EXPECT_EQ(testing::error_text(
                call("get_face_thumbnail", {{"path", text}, {"crop", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}})),
            "无法读取图片尺寸: " + text);
  EXPECT_FALSE(call("get_face_thumbnail", {{"path", photo}}).ok);
  // A crop with only some of its four numbers is rejected, not filled up with defaults.
  EXPECT_FALSE(call("get_face_thumbnail", {{"path", photo}, {"crop", {{"x", 0}}}}).ok);
}

TEST_F(ThumbnailCommands, ManyFaceCallsAtOnceStayUnderTheDecodeBound) {
  const auto photo = put("big.jpg", make_jpeg_of(2000, 1500));
  // The peak is shared by the whole process, so it is reset before the first call; otherwise
  // earlier tests would count towards it.
  image_util::reset_decode_peak();
  std::vector<std::shared_ptr<testing::RecordingReply>> sinks;
  for (int i = 0; i < 60; ++i) {
    auto sink = std::make_shared<testing::RecordingReply>();
    Request req;
    req.command = "get_face_thumbnail";
    req.args = json::parse(ojson{{"path", photo}, {"crop", {{"x", 0.1}, {"y", 0.1}, {"w", 0.3}, {"h", 0.3}}}}.dump());
    req.reply = Reply(sink);
    // All 60 requests are handed over before the first wait, so that their decodes can overlap.
    // Each has its own sink, kept alive in the vector until its answer has been read.
    dispatch(registry, std::move(req));
    sinks.push_back(sink);
  }
  for (auto& s : sinks) EXPECT_TRUE(s->wait().ok);
  // Read only after every answer has arrived, when no decode of this test can still raise the
  // peak.
  EXPECT_LE(image_util::decode_peak(), image_util::decode_limit());
}

TEST_F(ThumbnailCommands, ANameThatIsNotUtf8NeverStandsInForItsLookalike) {
  // Two files: one whose name is not valid UTF-8, and one whose name is that name's lossy text.
  const std::string raw = (dir / "a\xff.jpg").string();
  const std::string lookalike = (dir / "a\xEF\xBF\xBD.jpg").string();
  write_bytes(raw, make_jpeg_of(640, 480));
  write_bytes(lookalike, make_jpeg_of(320, 200));
  const auto listing = file_ops::scan_files(dir.path().string());
  ASSERT_EQ(listing.size(), 1u);  // the raw name is left out of the listing
  EXPECT_EQ(listing[0].path, lookalike);
  // The listed text opens the file that really bears it, never the other one.
  auto r = call("get_thumbnail", {{"path", listing[0].path}});
  ASSERT_TRUE(r.ok);
  // The sizes tell the two files apart: 320x200 gives 96x60, whereas the 640x480 file with the raw
  // name would give 96x72.
  EXPECT_EQ(size_of(thumb(json::parse(r.text).get<std::string>())), (Size{96, 60}));
}

}  // namespace
}  // namespace orvanta
