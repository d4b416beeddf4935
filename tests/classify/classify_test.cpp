/*
 * Checks image classification from the score arithmetic up to whole runs. The lower tests call the
 * label table, probabilities, top_index, input_tensor and copy_to_category directly. The upper
 * ones pass a ClassifyRequest with a small test model to classify_images and compare the rows, the
 * copies in the output folder and the progress events. A run decodes a photo, scores it, picks the
 * top index, turns it into a label or "other" by the threshold, and copies the file into the
 * folder of that name. A photo that fails becomes a failed row, while an unusable model or a
 * cancel fails the whole call.
 */
#include "classify/classify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "classify/labels.h"
#include "inference/embedded_models.h"
#include "support/models.h"
#include "support/photos.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace orvanta::classify {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::solid_jpeg;
using orvanta::testing::TempDir;
using orvanta::testing::test_model;

// NaN is unequal even to itself, so expected NaN results are tested with isnan and not by
// comparison.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Three photos of one colour each (red, green, blue) and a grey one, in `dir`/in.
struct Photos {
  // The shapes differ, landscape, portrait and square, but a plain colour looks the same after any
  // scaling, so the shape has no influence on the expected class.
  explicit Photos(const TempDir& dir)
      : red(dir.write("in/red.jpg", solid_jpeg(640, 480, 230, 20, 20)).string()),
        green(dir.write("in/green.jpg", solid_jpeg(300, 500, 30, 200, 40)).string()),
        blue(dir.write("in/blue.jpg", solid_jpeg(224, 224, 10, 30, 240)).string()),
        grey(dir.write("in/grey.jpg", solid_jpeg(100, 100, 128, 128, 128)).string()) {}
  std::string red, green, blue, grey;
};

// The model is named by its test file, and is_builtin is false to match. A test that wants an
// embedded model has to change model_source and is_builtin together.
ClassifyRequest request_for(std::vector<std::string> paths, const TempDir& dir, const std::string& model,
                            float threshold = 0.5F) {
  ClassifyRequest r;
  r.image_paths = std::move(paths);
  r.output_dir = (dir / "out").string();
  r.model_source = test_model(model).string();
  r.is_builtin = false;
  r.threshold = threshold;
  return r;
}

// Paths are relative to the root, so expected sets do not depend on the temporary folder. A
// missing root gives an empty set, because the iterator would throw on it; an empty result
// therefore also covers an output folder that was never made.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(ClassifyLabels, TheTableHoldsTheThousandNamesWithTheirQualifiers) {
  EXPECT_EQ(IMAGENET_LABELS.size(), 1000u);
  EXPECT_EQ(IMAGENET_LABELS[0], "tench");
  EXPECT_EQ(IMAGENET_LABELS[1], "goldfish");
  EXPECT_EQ(IMAGENET_LABELS[2], "great_white_shark");
  // Two classes are called crane and two maillot. The qualifier keeps them apart, which matters
  // because a label also serves as a folder name.
  EXPECT_EQ(IMAGENET_LABELS[134], "crane_(bird)");
  EXPECT_EQ(IMAGENET_LABELS[517], "crane_(machine)");
  EXPECT_EQ(IMAGENET_LABELS[638], "maillot_(tights)");
  EXPECT_EQ(IMAGENET_LABELS[639], "maillot_(tank_suit)");
  EXPECT_EQ(IMAGENET_LABELS[999], "toilet_tissue");
  // Equal names would merge in the set, so a size of 1000 proves that no two classes share a
  // label.
  std::set<std::string_view> unique(IMAGENET_LABELS.begin(), IMAGENET_LABELS.end());
  EXPECT_EQ(unique.size(), 1000u);
  for (std::string_view name : IMAGENET_LABELS) EXPECT_EQ(name.find(' '), std::string_view::npos) << name;
  EXPECT_EQ(label_of(999), "toilet_tissue");
  // Index 1000 is the first one past the table. Such an index falls back to a name instead of
  // reading out of bounds.
  EXPECT_EQ(label_of(1000), "other");
  EXPECT_EQ(label_of(5000), "other");
}

TEST(ClassifyScores, ProbabilitiesAreKeptOrMadeBySoftmax) {
  struct Case {
    std::vector<float> scores;
    bool kept;
  };
  // Scores are kept only if they all lie in [0, 1] and their sum is within 0.01 of 1. Failing
  // either condition is enough to send them through softmax.
  const Case cases[] = {
      {{0.2F, 0.3F, 0.5F}, true},   {{0.0F, 1.0F}, true}, {{0.3F, 0.3F, 0.395F}, true},  // sums to 0.995: within 0.01
      {{0.3F, 0.3F, 0.38F}, false},                                                      // 0.98: not probabilities
      {{2.0F, -1.0F, 0.5F}, false},                                                      // raw logits
      {{1.5F, -0.5F}, false},       // sums to 1 but lies outside [0, 1]
      {{0.5F, kNaN, 0.5F}, false},  // a NaN is outside
  };
  for (const auto& c : cases) {
    const std::vector<float> p = probabilities(c.scores);
    ASSERT_EQ(p.size(), c.scores.size());
    if (c.kept) {
      // Exact equality: kept scores come back unchanged, without being scaled to a sum of 1.
      EXPECT_EQ(p, c.scores);
      continue;
    }
    // The expected softmax subtracts the maximum first, so the largest exponent is 0 and exp
    // cannot overflow. For {2, -1, 0.5} the terms are 1, 0.0498 and 0.2231, their total is 1.2729,
    // and the results are about 0.786, 0.039 and 0.175. NaN is skipped in the maximum but not in
    // the total, so a single NaN makes every expected value NaN.
    float m = -INFINITY;
    for (float s : c.scores)
      if (!std::isnan(s)) m = std::max(m, s);
    float total = 0;
    for (float s : c.scores) total += std::exp(s - m);
    for (std::size_t j = 0; j < p.size(); ++j) {
      const float want = std::exp(c.scores[j] - m) / total;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(p[j]));  // a NaN score makes the sum NaN
      } else {
        EXPECT_FLOAT_EQ(p[j], want);
      }
    }
  }
}

TEST(ClassifyScores, TheTopIndexPrefersTheLaterOfEqualsAndOfNaN) {
  struct Case {
    std::vector<float> p;
    std::size_t top;
  };
  // The results fit one rule: a later value takes over unless it is less than the best so far.
  // Comparisons with NaN are false, so a NaN after 0.9 takes over, and 0.2 takes over from a NaN
  // at index 0, while the 0.1 that follows does not.
  const Case cases[] = {
      {{0.1F, 0.7F, 0.2F}, 1}, {{0.4F, 0.2F, 0.4F}, 2}, {{0.5F, 0.5F}, 1},
      {{0.9F, kNaN}, 1},       {{kNaN, 0.2F, 0.1F}, 1}, {{0.3F}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(top_index(c.p), c.top);
}

TEST(ClassifyTensor, SquashedToTheSidePlanarRgbOver255) {
  image_util::Image img;
  img.width = 2;
  img.height = 1;
  img.layout = image_util::PixelLayout::RGB8;
  // Two equal pixels in a 2 x 1 image. Stretched to 4 x 4 without keeping the ratio, every
  // position has the same colour; padding would show up as other values.
  img.pixels = {255, 0, 51, 255, 0, 51};
  const auto t = input_tensor(img, 4);
  ASSERT_EQ(t.size(), 3u * 16);
  // The layout is planar: 16 red values, then 16 green, then 16 blue. With interleaved values,
  // index 1 would hold green.
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(t[i], 1.0F);
    EXPECT_FLOAT_EQ(t[16 + i], 0.0F);
    EXPECT_FLOAT_EQ(t[32 + i], 51.0F / 255.0F);
  }
  // An image of the side's size is used as it is, grey turned into three equal planes.
  image_util::Image grey;
  grey.width = grey.height = 2;
  grey.layout = image_util::PixelLayout::L8;
  grey.pixels = {0, 10, 20, 30};
  const auto g = input_tensor(grey, 2);
  const std::vector<float> plane = {0.0F, 10.0F / 255, 20.0F / 255, 30.0F / 255};
  // No resampling takes place at the same size, so the values are compared exactly.
  EXPECT_EQ(std::vector<float>(g.begin(), g.begin() + 4), plane);
  EXPECT_EQ(std::vector<float>(g.begin() + 4, g.begin() + 8), plane);
  EXPECT_EQ(std::vector<float>(g.begin() + 8, g.end()), plane);
}

TEST(CopyToCategory, SameNamesGetFreeNamesAndNothingIsEverReplaced) {
  TempDir dir;
  const auto a = dir.write("a/photo.jpg", "first");
  const auto b = dir.write("b/photo.jpg", "second");
  const auto c = dir.write("c/photo.jpg", "third");
  const std::string out = (dir / "out").string();
  // A file already in the category folder under the name stays as it is.
  dir.write("out/cat/photo_1.jpg", "kept");
  // The first copy gets the plain name. The second finds photo.jpg and photo_1.jpg taken and
  // becomes photo_2.jpg, the third becomes photo_3.jpg. The number goes before the extension, so
  // the type of the file stays recognisable.
  ASSERT_TRUE(copy_to_category(a.string(), "cat", out, 0.9F).ok());
  ASSERT_TRUE(copy_to_category(b.string(), "cat", out, 0.9F).ok());
  ASSERT_TRUE(copy_to_category(c.string(), "cat", out, 0.9F).ok());
  EXPECT_EQ(testing::read_bytes(dir / "out/cat/photo.jpg"), "first");
  EXPECT_EQ(testing::read_bytes(dir / "out/cat/photo_1.jpg"), "kept");
  EXPECT_EQ(testing::read_bytes(dir / "out/cat/photo_2.jpg"), "second");
  EXPECT_EQ(testing::read_bytes(dir / "out/cat/photo_3.jpg"), "third");
  EXPECT_EQ(files_under(dir / "out").size(), 4u);  // no temporary file left
  EXPECT_EQ(testing::read_bytes(a), "first");      // the source is untouched

  // The category becomes a usable folder name.
  ASSERT_TRUE(copy_to_category(a.string(), "a/b:c", out, 0.5F).ok());
  // Both the slash and the colon turn into underscores. A slash left in place would have made a
  // nested folder.
  EXPECT_TRUE(fs::exists(dir / "out/a_b_c/photo.jpg"));
}

TEST(CopyToCategory, EachFailureHasItsText) {
  TempDir dir;
  const auto src = dir.write("in/x.jpg", "x");
  EXPECT_EQ(copy_to_category((dir / "gone.jpg").string(), "cat", (dir / "out").string(), 0.5F).error, "源文件不存在");
  // A regular file stands where the output folder should be, so the category folder cannot be made
  // below it.
  dir.write("file-not-folder", "");
  Status s = copy_to_category(src.string(), "cat", (dir / "file-not-folder").string(), 0.5F);
  // rfind with position 0 finds the text only at the start, so this is a prefix test. The system's
  // message after the colon is left open.
  EXPECT_EQ(s.error.rfind("创建目录失败 " + (dir / "file-not-folder/cat").string() + ": ", 0), 0u) << s.error;
  // The source exists, so the check for a missing file passes and the failure comes from the copy
  // itself.
  s = copy_to_category((dir / "in").string(), "cat", (dir / "out").string(), 0.5F);  // a folder is no file
  EXPECT_EQ(s.error.rfind("复制文件失败: ", 0), 0u) << s.error;
  EXPECT_TRUE(files_under(dir / "out").empty());
}

TEST(ClassifyImages, ColourPhotosGoToTheirClassesFromAFileAndFromTheEmbeddedModel) {
  TempDir dir;
  Photos ph(dir);
  ClassifyRequest from_file = request_for({ph.red, ph.green, ph.blue, ph.grey}, dir, "colour_classifier.onnx");
  // The second request differs only in the model's source and the output folder, so both runs must
  // give the same rows.
  ClassifyRequest embedded = from_file;
  embedded.model_source = "yolov8n-cls";
  embedded.is_builtin = true;
  embedded.output_dir = (dir / "out2").string();
  const auto built_in = inference::embedded_model("yolov8n-cls");
  const auto colour_bytes = testing::test_model_bytes("colour_classifier.onnx");
  // The development builds embed the colour classifier under this id (CMakePresets.json).
  ASSERT_TRUE(built_in.has_value());
  // This form of std::equal compares the lengths as well. If another model were embedded, the
  // labels expected below would not apply to the second run.
  ASSERT_TRUE(std::equal(built_in->begin(), built_in->end(), colour_bytes.begin(), colour_bytes.end()));

  for (const auto& req : {from_file, embedded}) {
    CancelToken token("classify");
    auto r = classify_images(req, token);
    ASSERT_TRUE(r.ok()) << r.error;
    const auto& rows = *r.value;
    ASSERT_EQ(rows.size(), 4u);
    const char* expected[] = {"strawberry", "Granny_Smith", "jean", "other"};
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(rows[i].source_path);
      EXPECT_EQ(rows[i].source_path, req.image_paths[i]);
      EXPECT_TRUE(rows[i].success);
      EXPECT_FALSE(rows[i].error.has_value());
      EXPECT_EQ(rows[i].category, expected[i]);
      ASSERT_TRUE(rows[i].confidence.has_value());
      EXPECT_TRUE(rows[i].process_time_ms.has_value());
    }
    EXPECT_GT(*rows[0].confidence, 0.99F);
    // Equal scores over 1000 classes give 0.001 each, below the threshold of 0.5. The row is still
    // a success and keeps its confidence.
    EXPECT_LT(*rows[3].confidence, 0.01F);  // grey: no class stands out
    EXPECT_EQ(files_under(req.output_dir), (std::set<std::string>{"strawberry/red.jpg", "Granny_Smith/green.jpg",
                                                                  "jean/blue.jpg", "other/grey.jpg"}));
  }
}

TEST(ClassifyImages, ThresholdTieLogitsAndIndexBeyondTheTable) {
  TempDir dir;
  Photos ph(dir);
  struct Case {
    const char* model;
    float threshold;
    std::vector<std::string> paths;
    std::vector<std::string> categories;
  };
  // The top index is chosen first, then its probability is held against the threshold, where
  // equality is enough. "other" thus has two sources: a probability below the threshold, or an
  // index without a label, as with blue in colour_1001.onnx, however high its score.
  const std::vector<Case> cases = {
      // 0: always the label; grey scores every class alike, and of equals the last index wins
      {"colour_classifier.onnx", 0.0F, {ph.red, ph.grey}, {"strawberry", "toilet_tissue"}},
      {"colour_classifier.onnx", 1.5F, {ph.red, ph.blue}, {"other", "other"}},  // above 1: always other
      {"tie.onnx", 0.4F, {ph.red}, {"cock"}},    // 0.4 at 3 and 7: the later, and equal keeps it
      {"tie.onnx", 0.41F, {ph.red}, {"other"}},  // below the threshold
      {"colour_logits.onnx", 0.9F, {ph.red, ph.green}, {"strawberry", "Granny_Smith"}},  // softmax applied
      {"colour_1001.onnx", 0.5F, {ph.blue, ph.red}, {"other", "strawberry"}},            // index 1000: other
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.threshold));
    // Removes the copies of the case before, whose names would otherwise be taken when the same
    // photo comes round again.
    fs::remove_all(dir / "out");
    CancelToken token("classify");
    auto r = classify_images(request_for(c.paths, dir, c.model, c.threshold), token);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.value->size(), c.paths.size());
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      EXPECT_TRUE((*r.value)[i].success);
      EXPECT_EQ((*r.value)[i].category, c.categories[i]);
    }
  }
  CancelToken token("classify");
  auto logits = classify_images(request_for({ph.red}, dir, "colour_logits.onnx"), token);
  ASSERT_TRUE(logits.ok());
  EXPECT_GT(*(*logits.value)[0].confidence, 0.99F);  // a probability, not the raw score 40
  EXPECT_LE(*(*logits.value)[0].confidence, 1.0F);
  auto tie = classify_images(request_for({ph.red}, dir, "tie.onnx"), token);
  ASSERT_TRUE(tie.ok());
  // Exact equality holds because scores that already are probabilities skip the softmax.
  EXPECT_EQ(*(*tie.value)[0].confidence, 0.4F);
}

TEST(ClassifyImages, ImagesThatFailAreRowsAndTheRunGoesOn) {
  TempDir dir;
  Photos ph(dir);
  // A JPEG start marker followed by text: the first bytes promise a JPEG, but nothing can be
  // decoded. The length 15 is 4 marker bytes and 11 characters.
  const std::string broken = dir.write("in/broken.jpg", std::string("\xFF\xD8\xFF\xE0 not really", 15)).string();
  const std::string text = dir.write("in/notes.png", "plain text").string();
  struct Case {
    const char* model;
    std::vector<std::string> paths;
    std::vector<std::string> error_prefixes;  // "" for a success
  };
  // In the first case a good photo stands between two bad ones, so the run has to go on after a
  // failure and keep the rows in input order. The other models load but fail on each image, which
  // gives failed rows and not a failed call.
  const Case cases[] = {
      {"colour_classifier.onnx", {broken, ph.red, text}, {"无法打开图片: ", "", "无法打开图片: "}},
      {"wrong_input.onnx", {ph.red, ph.blue}, {"推理失败: ", "推理失败: "}},
      {"empty_output.onnx", {ph.red}, {"模型输出为空"}},
      {"int_output.onnx", {ph.red}, {"提取输出失败: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    CancelToken token("classify");
    auto r = classify_images(request_for(c.paths, dir, c.model), token);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.value->size(), c.paths.size());
    for (std::size_t i = 0; i < c.paths.size(); ++i) {
      const ClassifyResult& row = (*r.value)[i];
      EXPECT_EQ(row.source_path, c.paths[i]);
      if (c.error_prefixes[i].empty()) {
        EXPECT_TRUE(row.success);
        continue;
      }
      EXPECT_FALSE(row.success);
      ASSERT_TRUE(row.error.has_value());
      EXPECT_EQ(row.error->rfind(c.error_prefixes[i], 0), 0u) << *row.error;
      // A failed row leaves category, confidence and time empty, so a reader cannot take stale
      // values for a result.
      EXPECT_FALSE(row.category.has_value());
      EXPECT_FALSE(row.confidence.has_value());
      EXPECT_FALSE(row.process_time_ms.has_value());
    }
  }
  CancelToken token("classify");
  auto r = classify_images(request_for({ph.red}, dir, "wrong_input.onnx"), token);
  // The runtime's own message is kept behind the prefix, so the row tells which input did not fit.
  EXPECT_NE((*r.value)[0].error->find("Got invalid dimensions for input"), std::string::npos) << *(*r.value)[0].error;
  EXPECT_EQ((*r.value)[0].error, "推理失败: " + (*r.value)[0].error->substr(std::string("推理失败: ").size()));
}

TEST(ClassifyImages, RunLevelFailuresEndTheCallWithoutRows) {
  TempDir dir;
  Photos ph(dir);
  const std::string junk = dir.write("junk.onnx", "no model").string();
  struct Case {
    std::string source;
    bool builtin;
    std::string error_prefix;
  };
  // An unknown id and a known id that this build does not embed give different texts. For model
  // files, a missing one is named as such, while an existing file with junk in it fails in
  // loading.
  const Case cases[] = {
      {"yolov8x-cls", true, "未知模型: yolov8x-cls"},
      {"YOLOV8N-CLS", true, "未知模型: YOLOV8N-CLS"},  // byte for byte
      {"yolov8s-cls", true, "[AI分类] 模型加载失败: 内置模型 yolov8s-cls 未编入此程序"},
      {junk, false, "[AI分类] 模型加载失败: "},
      {(dir / "missing.onnx").string(), false, "[AI分类] 模型加载失败: 模型文件不存在: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ClassifyRequest req = request_for({ph.red}, dir, "colour_classifier.onnx");
    req.model_source = c.source;
    req.is_builtin = c.builtin;
    CancelToken token("classify");
    auto r = classify_images(req, token);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind(c.error_prefix, 0), 0u) << r.error;
  }
  // The model is loaded before any photo is handled, so a failure here leaves no copies.
  EXPECT_TRUE(files_under(dir / "out").empty());
}

// Marks the token when the event of the first finished image arrives.
class CancelAfterFirst : public EventSink {
 public:
  // Only a reference is kept, so the token must outlive the sink.
  explicit CancelAfterFirst(CancelToken& t) : token_(t) {}
  // Cancels from inside the event itself. The payload is stored afterwards as well, so the event
  // that triggered the cancel is counted too.
  void emit(std::string_view event, const std::string& payload) override {
    auto j = json::parse(payload);
    if (event == "classify-progress" && j["processed"] == 1) token_.cancel();
    payloads.push_back(payload);
  }
  std::vector<std::string> payloads;

 private:
  CancelToken& token_;
};

TEST(ClassifyImages, ProgressBeforeAndAfterEachImageAndAStopKeepsTheCopies) {
  TempDir dir;
  Photos ph(dir);
  {
    orvanta::testing::ScopedEvents events;
    CancelToken token("classify");
    auto r = classify_images(request_for({ph.red, ph.grey}, dir, "colour_classifier.onnx"), token);
    ASSERT_TRUE(r.ok());
    const auto p = events->payloads("classify-progress");
    ASSERT_EQ(p.size(), 4u);
    // Compared as text, which pins the key order, the 0.0 of the percentage and the explicit nulls
    // that a parsed comparison would treat more loosely.
    EXPECT_EQ(p[0], R"({"total":2,"processed":0,"current_item":")" + ph.red +
                        R"(","percentage":0.0,"current_category":null,"result":null})");
    auto after = json::parse(p[1]);
    EXPECT_EQ(after["processed"], 1);
    EXPECT_EQ(after["percentage"], 50.0);
    EXPECT_EQ(after["current_category"], "strawberry");
    EXPECT_EQ(after["result"]["category"], "strawberry");
    EXPECT_EQ(json::parse(p[3])["current_category"], "other");
    EXPECT_EQ(json::parse(p[3])["percentage"], 100.0);
  }
  // An empty list loads no model and sends nothing.
  {
    orvanta::testing::ScopedEvents events;
    CancelToken token("classify");
    ClassifyRequest req = request_for({}, dir, "colour_classifier.onnx");
    // With this source any attempt to load the model would fail the call, so success shows that
    // the empty list is answered first.
    req.model_source = "not even a model";
    auto r = classify_images(req, token);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value->empty());
    EXPECT_TRUE(events->events().empty());
  }
  // A stop after the first image: the call fails with the marker, the first copy stays.
  fs::remove_all(dir / "out");
  CancelToken token("classify");
  auto sink = std::make_shared<CancelAfterFirst>(token);
  set_event_sink(sink);
  auto r = classify_images(request_for({ph.red, ph.green, ph.blue}, dir, "colour_classifier.onnx"), token);
  // The sink refers to the local token, so it is taken out before the assertions: ASSERT_FALSE may
  // leave the test early and would leave a sink with a dangling reference installed.
  set_event_sink(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
  EXPECT_EQ(files_under(dir / "out"), (std::set<std::string>{"strawberry/red.jpg"}));
  // The events before and after the first photo. The cancel is noticed before the second photo is
  // announced.
  EXPECT_EQ(sink->payloads.size(), 2u);
}

TEST(ClassifyRecords, JsonKeysInOrderAndConfidenceAsItsFloat) {
  // The confidence must be written as the float's short form, 0.8. Widened to double it would read
  // 0.800000011920929.
  ClassifyResult ok{"/a/b.jpg", true, std::nullopt, "jean", 0.8F, 12};
  EXPECT_EQ(
      to_compact(to_json(ok)),
      R"({"source_path":"/a/b.jpg","success":true,"error":null,"category":"jean","confidence":0.8,"process_time_ms":12})");
  ClassifyResult failed{"/a/c.jpg", false, "推理失败: x", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(
      to_compact(to_json(failed)),
      R"({"source_path":"/a/c.jpg","success":false,"error":"推理失败: x","category":null,"confidence":null,"process_time_ms":null})");
  // JSON has no NaN, so the confidence becomes null while the row remains a success.
  ClassifyResult nan{"/a/d.jpg", true, std::nullopt, "other", kNaN, 1};
  EXPECT_EQ(to_json(nan)["confidence"], nullptr);
  ClassifyProgress p{3, 1, "/a/b.jpg", 100.0 / 3, "jean", ok};
  // Only the first 96 characters are compared, which end in the middle of a key. They cover the
  // percentage, written here as a full double.
  EXPECT_EQ(to_compact(to_json(p)).substr(0, 96),
            R"({"total":3,"processed":1,"current_item":"/a/b.jpg","percentage":33.333333333333336,"current_cate)");
}

}  // namespace
}  // namespace orvanta::classify
