/*
 * Checks that ONNX models load into sessions from bytes or from a path, run on float tensors, and
 * report the failing step with a text when something goes wrong. The builders return a BuildResult
 * whose session is touched only once ok() holds, and a run returns a RunResult with either outputs
 * or the step that failed. Images come from solid() and are passed with a shape, usually kShape,
 * and argmax() picks the winning class. The logging test reconfigures the logger and switches it
 * off again. The embedded model table is checked by building a session from each entry.
 */
#include "inference/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "inference/embedded_models.h"
#include "support/log_capture.h"
#include "support/models.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace orvanta::inference {
namespace {

using orvanta::testing::test_model;
using orvanta::testing::test_model_bytes;

// The product of the dimensions, 1 × 3 × 224 × 224 = 150,528, must equal the element count of
// solid(), because a run receives values and shape separately.
constexpr std::int64_t kShape[] = {1, 3, 224, 224};

// A [1,3,224,224] tensor of one colour, each plane filled with its value.
std::vector<float> solid(float r, float g, float b) {
  std::vector<float> v(3 * 224 * 224);
  std::fill_n(v.begin(), 224 * 224, r);
  // Planes lie one after another, not interleaved: green starts at 50,176 and blue at 100,352.
  std::fill_n(v.begin() + 224 * 224, 224 * 224, g);
  std::fill_n(v.begin() + 2 * 224 * 224, 224 * 224, b);
  return v;
}

// On a tie the lowest index wins, because max_element returns the first maximum. An empty vector
// gives 0 as well, so a 0 alone does not prove that there were scores.
std::size_t argmax(const std::vector<float>& v) {
  return static_cast<std::size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

TEST(InferenceSession, FromBytesAndFromFileTheModelRunsAndDescribesItself) {
  const auto bytes = test_model_bytes("colour_classifier.onnx");
  ASSERT_GT(bytes.size(), 1000u);
  // One model by both routes goes through identical checks, so a difference between loading from
  // memory and loading from a path shows up here.
  BuildResult built[] = {build_session(bytes), build_session_from_file(test_model("colour_classifier.onnx").string())};
  for (auto& b : built) {
    ASSERT_TRUE(b.ok()) << b.error;
    const Session& s = *b.session;
    ASSERT_EQ(s.inputs().size(), 1u);
    EXPECT_EQ(s.inputs()[0].name, "images");
    EXPECT_EQ(s.inputs()[0].shape, (std::vector<std::int64_t>{1, 3, 224, 224}));
    ASSERT_EQ(s.outputs().size(), 1u);
    EXPECT_EQ(s.outputs()[0].name, "output0");
    EXPECT_EQ(s.outputs()[0].shape, (std::vector<std::int64_t>{1, 1000}));

    const struct {
      float r, g, b;
      std::size_t cls;
    } colours[] = {{0.9F, 0.1F, 0.1F, testing::kRedClass},
                   {0.1F, 0.8F, 0.2F, testing::kGreenClass},
                   {0.0F, 0.1F, 1.0F, testing::kBlueClass}};
    for (const auto& c : colours) {
      const auto input = solid(c.r, c.g, c.b);
      RunResult r = s.run(input, kShape);
      ASSERT_TRUE(r.ok()) << r.error;
      ASSERT_EQ(r.outputs->size(), 1u);
      const Tensor& out = (*r.outputs)[0];
      EXPECT_EQ(out.shape, (std::vector<std::int64_t>{1, 1000}));
      ASSERT_EQ(out.values.size(), 1000u);
      EXPECT_EQ(argmax(out.values), c.cls);
      EXPECT_GT(out.values[c.cls], 0.99F);
      // Adding 1000 floats rounds a little at each step, hence a tolerance instead of equality.
      EXPECT_NEAR(std::accumulate(out.values.begin(), out.values.end(), 0.0F), 1.0F, 1e-4);
    }
  }
}

TEST(InferenceSession, WhatIsNoModelFailsToLoadWithTheRuntimesText) {
  orvanta::testing::TempDir dir;
  const auto text = dir.write("notes.onnx", "this is not a model\n");
  const auto empty = dir.write("empty.onnx", "");
  // A directory under a model's name does exist, unlike the missing path below, yet it must end in
  // the same step.
  std::filesystem::create_directories(dir / "folder.onnx");
  const std::string paths[] = {text.string(), empty.string(), (dir / "folder.onnx").string(),
                               (dir / "missing.onnx").string()};
  for (const auto& p : paths) {
    BuildResult b = build_session_from_file(p);
    EXPECT_FALSE(b.ok()) << p;
    EXPECT_EQ(b.step, BuildStep::Load) << p;
    EXPECT_FALSE(b.error.empty()) << p;
  }
  // The \x07 escape ends at the g, which is no hex digit, so the letters after it stay separate
  // characters.
  const std::string junk = "\x08\x07garbage";
  // The first case is a buffer of zero bytes, which must come back as a Load failure with a text,
  // just like junk.
  const std::vector<std::uint8_t> bytes_cases[] = {{}, {junk.begin(), junk.end()}};
  for (const auto& bytes : bytes_cases) {
    BuildResult b = build_session(bytes);
    EXPECT_FALSE(b.ok());
    EXPECT_EQ(b.step, BuildStep::Load);
    EXPECT_FALSE(b.error.empty());
  }
}

TEST(InferenceSession, EachFailingStepOfARunIsNamed) {
  auto wrong = build_session_from_file(test_model("wrong_input.onnx").string());
  ASSERT_TRUE(wrong.ok()) << wrong.error;  // the shapes are checked only when run
  EXPECT_EQ(wrong.session->inputs()[0].shape, (std::vector<std::int64_t>{1, 3, 64, 64}));
  // The data fits kShape, so the tensor itself is valid. The model declares 64 × 64, so the
  // mismatch surfaces only in the run.
  const auto input = solid(1, 0, 0);
  RunResult r = wrong.session->run(input, kShape);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.step, RunStep::Run);
  EXPECT_NE(r.error.find("Got invalid dimensions for input"), std::string::npos) << r.error;

  auto colour = build_session_from_file(test_model("colour_classifier.onnx").string());
  ASSERT_TRUE(colour.ok());
  // This shape asks for 1 × 3 × 224 × 223 = 149,856 values while the buffer holds 150,528. Such a
  // mismatch, like a negative dimension, is reported as the Input step, not as Run.
  const std::int64_t short_shape[] = {1, 3, 224, 223};
  const std::int64_t negative[] = {1, -3, 224, 224};
  for (auto shape : {std::span<const std::int64_t>(short_shape), std::span<const std::int64_t>(negative)}) {
    r = colour.session->run(input, shape);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.step, RunStep::Input);
    EXPECT_FALSE(r.error.empty());
  }

  auto ints = build_session_from_file(test_model("int_output.onnx").string());
  ASSERT_TRUE(ints.ok()) << ints.error;
  // Input and shape are the ones that suit the classifier, so what fails here is taking over the
  // result, and the step says so.
  r = ints.session->run(input, kShape);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.step, RunStep::Output);

  auto empty = build_session_from_file(test_model("empty_output.onnx").string());
  ASSERT_TRUE(empty.ok()) << empty.error;
  r = empty.session->run(input, kShape);
  ASSERT_TRUE(r.ok()) << r.error;
  // An output without elements is a valid result: ok() holds and the tensor is present with no
  // values.
  EXPECT_TRUE((*r.outputs)[0].values.empty());
}

TEST(InferenceSession, ManyThreadsBuildAndRunAtOnceOverTheOneEnvironment) {
  const auto bytes = test_model_bytes("colour_classifier.onnx");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // Captures are by reference, so bytes and good must outlive the threads, which the joins below
    // ensure. A failure inside a thread only leaves the counter short, and the final comparison
    // with 6 reveals it.
    threads.emplace_back([&] {
      auto b = build_session(bytes);
      if (!b.ok()) return;
      const auto input = solid(0, 0, 1);
      auto r = b.session->run(input, kShape);
      if (r.ok() && argmax((*r.outputs)[0].values) == testing::kBlueClass) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
}

TEST(InferenceSession, MovedSessionsKeepOneOwner) {
  auto b = build_session_from_file(test_model("colour_classifier.onnx").string());
  ASSERT_TRUE(b.ok());
  Session first = std::move(*b.session);
  // Anything the emptied source still owned would go here, before the run through second, so that
  // run shows that ownership really moved.
  b.session.reset();
  Session second = std::move(first);
  const auto input = solid(1, 0, 0);
  EXPECT_TRUE(second.run(input, kShape).ok());
  EXPECT_FALSE(first.run(input, kShape).ok());  // NOLINT(bugprone-use-after-move): a moved-from session refuses
}

TEST(InferenceSession, TheRuntimesOwnRecordsReachOurLogger) {
  orvanta::testing::LogCapture capture;
  log::init("orvanta::inference=trace", "never");
  auto b = build_session_from_file(test_model("colour_classifier.onnx").string());
  ASSERT_TRUE(b.ok());
  // Logging goes off before the text is examined, so this test's later steps add nothing to it.
  log::init("off", "never");
  const std::string text = capture.text();
  EXPECT_NE(text.find("orvanta::inference] ONNX Runtime ["), std::string::npos) << text.substr(0, 2000);

  // A quiet filter gets nothing from the runtime.
  orvanta::testing::LogCapture quiet;
  log::init("orvanta::inference=warn", "never");
  auto again = build_session_from_file(test_model("colour_classifier.onnx").string());
  ASSERT_TRUE(again.ok());
  log::init("off", "never");
  EXPECT_EQ(quiet.text().find("ONNX Runtime ["), std::string::npos) << quiet.text().substr(0, 2000);
}

TEST(EmbeddedModels, EveryModelOfTheTableLoadsAndAnUnknownNameIsAbsent) {
  EXPECT_FALSE(embedded_model("no-such-model").has_value());
  EXPECT_FALSE(embedded_model("").has_value());
  for (std::string_view name : embedded_model_names()) {
    auto bytes = embedded_model(name);
    ASSERT_TRUE(bytes.has_value()) << name;
    EXPECT_FALSE(bytes->empty()) << name;
    // Being in the table is not enough: the bytes must also build into a session, which catches an
    // entry that is present but unusable.
    EXPECT_TRUE(build_session(*bytes).ok()) << name;
  }
}

}  // namespace
}  // namespace orvanta::inference
