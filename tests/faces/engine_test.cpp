// The face engine through ONNX Runtime: the constant-output stand-ins for the row mapping and
// the feature vector, build errors, the one engine published under a race, and the shipped
// models on the sample photos against the hand-made list of faces.
#include "faces/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <thread>

#include "image_util/image_util.h"
#include "support/face_samples.h"
#include "support/models.h"

namespace orvanta::faces {
namespace {

using image_util::Image;
using image_util::PixelLayout;

std::vector<std::uint8_t> fixture(const std::string& name) {
  return testing::test_model_bytes("../faces/fixtures/" + name);
}
std::vector<std::uint8_t> shipped(const std::string& name) { return testing::test_model_bytes("../../models/" + name); }

std::unique_ptr<FaceEngine> engine_of(const std::string& detector, const std::string& embedder) {
  auto e = FaceEngine::build(fixture(detector), fixture(embedder));
  EXPECT_TRUE(e.ok()) << e.error;
  return e.ok() ? std::move(*e.value) : nullptr;
}

Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img{w, h, PixelLayout::RGB8, std::vector<std::uint8_t>(std::size_t(w) * h * 3)};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
    img.pixels[i * 3] = r;
    img.pixels[i * 3 + 1] = g;
    img.pixels[i * 3 + 2] = b;
  }
  return img;
}

TEST(FaceEngine, ConstantRowsMappedToBoxes) {
  auto engine = engine_of("detector_rows.onnx", "embedder_zeros.onnx");
  ASSERT_TRUE(engine);
  // The stand-in answers the rows of tools/make-face-models detector_rows(): boxes given in
  // pixels of a 1000 x 500 picture.
  auto boxes = engine->detect_faces(solid(1000, 500, 10, 20, 30));
  ASSERT_TRUE(boxes.ok()) << boxes.error;
  const auto& b = *boxes.value;
  ASSERT_EQ(b.size(), 6u);
  auto near = [](const FaceBox& got, FaceBox want) {
    return std::abs(int(got.x) - int(want.x)) <= 1 && std::abs(int(got.y) - int(want.y)) <= 1 &&
           std::abs(int(got.w) - int(want.w)) <= 1 && std::abs(int(got.h) - int(want.h)) <= 1;
  };
  EXPECT_TRUE(near(b[0], {100, 100, 200, 100}));
  EXPECT_TRUE(near(b[1], {400, 100, 100, 100}));  // 0.6 kept (0.59 dropped)
  EXPECT_EQ(b[2].w, 17u);                         // 17 kept (16 dropped)
  EXPECT_TRUE(near(b[3], {0, 0, 100, 80}));       // past the left and top
  EXPECT_EQ(b[4].x + b[4].w, 1000u);              // past the right and bottom
  EXPECT_EQ(b[4].y + b[4].h, 500u);
  EXPECT_EQ(b[5], b[0]);  // two identical candidates
}

TEST(FaceEngine, OutputsOfTheWrongLength) {
  struct Case {
    const char* detector;
    const char* want;
  };
  for (const Case& c :
       {Case{"detector_ragged.onnx", "意外的检测输出长度 14"}, Case{"detector_empty.onnx", "意外的检测输出长度 0"}}) {
    SCOPED_TRACE(c.detector);
    auto engine = engine_of(c.detector, "embedder_zeros.onnx");
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->detect_faces(solid(64, 48, 0, 0, 0)).error, c.want);
  }
}

TEST(FaceEngine, FeatureVectors) {
  const Image red = solid(200, 100, 255, 0, 0);
  const FaceBox box{10, 10, 50, 50};
  auto zeros = engine_of("detector_rows.onnx", "embedder_zeros.onnx");
  auto v = zeros->extract_embedding(red, box);
  ASSERT_TRUE(v.ok()) << v.error;
  EXPECT_EQ(*v.value, std::vector<float>(128, 0.0f));  // all zeros kept as they are

  auto empty = engine_of("detector_rows.onnx", "embedder_empty.onnx");
  EXPECT_EQ(empty->extract_embedding(red, box).error, "模型输出为空");

  // The means of the planes the model receives: B, G, R scaled to -1..1, then normalised.
  auto means = engine_of("detector_rows.onnx", "embedder_means.onnx");
  auto m = means->extract_embedding(red, box);
  ASSERT_TRUE(m.ok()) << m.error;
  const float k = 1.0f / std::sqrt(3.0f);
  ASSERT_EQ(m.value->size(), 3u);
  EXPECT_NEAR((*m.value)[0], -k, 1e-6);
  EXPECT_NEAR((*m.value)[1], -k, 1e-6);
  EXPECT_NEAR((*m.value)[2], k, 1e-6);
}

TEST(FaceEngine, BuildErrorsNameTheModel) {
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4};
  auto bad_detector = FaceEngine::build(junk, fixture("embedder_zeros.onnx"));
  EXPECT_EQ(bad_detector.error.rfind("加载人脸检测模型失败: ", 0), 0u) << bad_detector.error;
  auto bad_embedder = FaceEngine::build(fixture("detector_rows.onnx"), junk);
  EXPECT_EQ(bad_embedder.error.rfind("加载人脸特征模型失败: ", 0), 0u) << bad_embedder.error;
}

TEST(FaceEngine, PublishedOnceUnderARace) {
  EngineSlot slot;
  // A failed build leaves nothing behind; the next call builds again.
  auto failed = slot.get([] { return Result<std::unique_ptr<FaceEngine>>::failure("加载人脸检测模型失败: x"); });
  EXPECT_EQ(failed.error, "加载人脸检测模型失败: x");
  EXPECT_EQ(slot.peek(), nullptr);

  constexpr int kThreads = 4;
  std::latch all_built(kThreads);
  std::atomic<int> builds{0};
  auto make = [&] {
    auto e = FaceEngine::build(fixture("detector_rows.onnx"), fixture("embedder_zeros.onnx"));
    ++builds;
    all_built.arrive_and_wait();  // every thread has built before any publishes
    return e;
  };
  std::vector<Result<FaceAnalyzer*>> answers(kThreads, Result<FaceAnalyzer*>::failure(""));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&, i] { answers[i] = slot.get(make); });
  for (auto& t : threads) t.join();
  int won = 0, lost = 0;
  for (const auto& a : answers) {
    if (a.ok()) {
      ++won;
      EXPECT_EQ(*a.value, slot.peek());
    } else {
      ++lost;
      EXPECT_EQ(a.error, "引擎已被其他线程初始化");
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(lost, kThreads - 1);
  // Once there, the same engine without building again.
  auto again = slot.get([&] {
    ++builds;
    return Result<std::unique_ptr<FaceEngine>>::failure("not called");
  });
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again.value, slot.peek());
  EXPECT_EQ(builds.load(), kThreads);
}

TEST(FaceEngine, ProcessEngineIsBuiltOnceFromTheEmbeddedModels) {
  auto first = face_engine();
  ASSERT_TRUE(first.ok()) << first.error;
  auto second = face_engine();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first.value, *second.value);
}

// The shipped models on the sample photos, opened as the clustering job opens them: every
// face of the hand-made list found (but the one marked missed), nothing else, crops inside.
TEST(FaceEngine, SamplePhotosAgainstTheHandMadeList) {
  REQUIRE_FACE_SAMPLES();
  auto engine = FaceEngine::build(shipped("face_detection.onnx"), shipped("face_feature.onnx"));
  ASSERT_TRUE(engine.ok()) << engine.error;
  std::size_t found = 0, listed = 0;
  for (const auto& photo : testing::sample_faces()) {
    SCOPED_TRACE(photo.file);
    auto img = image_util::open_image((testing::face_samples_dir() / photo.file).string(), kFaceHint);
    ASSERT_TRUE(img.ok()) << img.error;
    auto boxes = (*engine.value)->detect_faces(*img.value);
    ASSERT_TRUE(boxes.ok()) << boxes.error;
    auto full = image_util::read_image_size((testing::face_samples_dir() / photo.file).string());
    ASSERT_TRUE(full.ok());
    const double k = double(full.value->width) / img.value->width;  // opened at about 320
    std::vector<bool> matched(photo.faces.size(), false);
    for (const auto& b : *boxes.value) {
      EXPECT_LE(b.x + b.w, img.value->width);
      EXPECT_LE(b.y + b.h, img.value->height);
      bool hit = false;
      for (std::size_t i = 0; i < photo.faces.size(); ++i) {
        const auto& f = photo.faces[i];
        if (testing::box_iou(int(b.x * k), int(b.y * k), int(b.w * k), int(b.h * k), f.x, f.y, f.w, f.h) >= 0.5) {
          matched[i] = hit = true;
        }
      }
      EXPECT_TRUE(hit) << "a box on no listed face: " << b.x << "," << b.y << " " << b.w << "x" << b.h;
      // Every box gives a unit feature vector of 128 values.
      auto v = (*engine.value)->extract_embedding(*img.value, b);
      ASSERT_TRUE(v.ok()) << v.error;
      ASSERT_EQ(v.value->size(), 128u);
      float n = 0;
      for (float x : *v.value) n += x * x;
      EXPECT_NEAR(n, 1.0f, 1e-4);
    }
    for (std::size_t i = 0; i < photo.faces.size(); ++i) {
      ++listed;
      found += matched[i];
      EXPECT_EQ(matched[i], !photo.faces[i].missed) << photo.faces[i].person;
    }
  }
  EXPECT_EQ(listed, 22u);
  EXPECT_EQ(found, 21u);
}

}  // namespace
}  // namespace orvanta::faces
