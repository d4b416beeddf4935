/*
 * Runs the two face models behind one engine and shares a single engine across the process.
 * face_engine asks its slot, which builds the engine on first use and publishes the pointer
 * atomically; later calls return the same one. Each detection or extraction prepares its input,
 * runs its own session under that session's mutex, and decodes the output or words the error by
 * the step that failed.
 */
#include "faces/engine.h"

#include "inference/embedded_models.h"

namespace orvanta::faces {

namespace {

// Only these two texts differ between the models; the other build steps share fixed wording.
struct Words {
  const char* options;
  const char* load;
};

std::string build_error(const inference::BuildResult& r, const Words& w) {
  switch (r.step) {
    case inference::BuildStep::Options: return w.options + r.error;
    case inference::BuildStep::OptimisationLevel: return "设置优化级别失败: " + r.error;
    case inference::BuildStep::Threads: return "设置线程失败: " + r.error;
    // Leaves the switch for the return below, which also serves as the answer for any step without
    // a case.
    case inference::BuildStep::Load: break;
  }
  return w.load + r.error;
}

struct RunWords {
  const char* input;
  const char* tensor;
  const char* run;
  const char* output;
};

std::string run_error(const inference::RunResult& r, const RunWords& w) {
  switch (r.step) {
    case inference::RunStep::Input: return w.input + r.error;
    case inference::RunStep::Tensor: return w.tensor + r.error;
    case inference::RunStep::Run: return w.run + r.error;
    case inference::RunStep::Output: break;
  }
  return w.output + r.error;
}

// The fields are filled by position, so the texts must stay in the order input, tensor, run,
// output.
const RunWords kDetectWords{"创建检测输入失败: ", "创建检测张量失败: ", "人脸检测推理失败: ", "提取检测结果失败: "};
const RunWords kEmbedWords{"创建特征输入失败: ", "创建特征张量失败: ", "特征提取推理失败: ", "提取特征失败: "};

}  // namespace

Result<std::unique_ptr<FaceEngine>> FaceEngine::build(std::span<const std::uint8_t> detector_model,
                                                      std::span<const std::uint8_t> feature_model) {
  using R = Result<std::unique_ptr<FaceEngine>>;
  // Built one after the other: if the detector fails, the feature model is not tried and its error
  // is not seen.
  auto detector = inference::build_session(detector_model);
  if (!detector.ok()) return R::failure(build_error(detector, {"创建人脸检测会话失败: ", "加载人脸检测模型失败: "}));
  auto embedder = inference::build_session(feature_model);
  if (!embedder.ok()) return R::failure(build_error(embedder, {"创建特征提取会话失败: ", "加载人脸特征模型失败: "}));
  return R::success(
      std::unique_ptr<FaceEngine>(new FaceEngine(std::move(*detector.session), std::move(*embedder.session))));
}

Result<std::vector<FaceBox>> FaceEngine::detect_faces(const image_util::Image& img) {
  using R = Result<std::vector<FaceBox>>;
  const DetectorInput in = detector_input(img);
  const std::int64_t shape[] = {1, 3, in.hp, in.wp};
  inference::RunResult out;
  {
    // Held only while the model runs; preparing and decoding stay outside. The two sessions have
    // separate mutexes, so one thread can detect while another extracts.
    std::lock_guard lock(detector_mu_);
    out = detector_.run(in.tensor, shape);
  }
  if (!out.ok()) return R::failure(run_error(out, kDetectWords));
  return boxes_from_rows(out.outputs->front().values, in, img.width, img.height);
}

Result<std::vector<float>> FaceEngine::extract_embedding(const image_util::Image& img, const FaceBox& box) {
  using R = Result<std::vector<float>>;
  const std::vector<float> input = embedder_input(img, box);
  const std::int64_t shape[] = {1, 3, kEmbedSide, kEmbedSide};
  inference::RunResult out;
  {
    std::lock_guard lock(embedder_mu_);
    out = embedder_.run(input, shape);
  }
  if (!out.ok()) return R::failure(run_error(out, kEmbedWords));
  return feature_from_output(out.outputs->front().values);
}

// Deleting a null pointer does nothing, so a slot that never got an engine needs no check.
EngineSlot::~EngineSlot() { delete engine_.load(); }

Result<FaceAnalyzer*> EngineSlot::get(const Maker& make) {
  using R = Result<FaceAnalyzer*>;
  if (FaceEngine* e = engine_.load()) return R::success(e);
  auto built = make();
  // A failed build leaves the slot empty, so a later call tries again.
  if (!built.ok()) return R::failure(built.error);
  FaceEngine* expected = nullptr;
  // Taken before the exchange because release() below empties the unique_ptr.
  FaceEngine* mine = built.value->get();
  // Two threads may both find the slot empty and build. The first to swap its pointer in wins; the
  // other gets this error, and its engine is freed by `built` on return. Its next call finds the
  // published engine.
  if (!engine_.compare_exchange_strong(expected, mine)) return R::failure("引擎已被其他线程初始化");
  // The slot owns it from here on.
  [[maybe_unused]] FaceEngine* published = built.value->release();
  return R::success(mine);
}

Result<FaceAnalyzer*> face_engine() {
  static EngineSlot slot;  // lives to the end of the process
  // The maker runs only while the slot is empty. Both models are looked up before either session
  // is built, so a missing feature model is reported without loading the detector.
  return slot.get([]() -> Result<std::unique_ptr<FaceEngine>> {
    auto detector = inference::embedded_model("face_detection");
    auto feature = inference::embedded_model("face_feature");
    if (!detector) return Result<std::unique_ptr<FaceEngine>>::failure("加载人脸检测模型失败: 模型未编入程序");
    if (!feature) return Result<std::unique_ptr<FaceEngine>>::failure("加载人脸特征模型失败: 模型未编入程序");
    return FaceEngine::build(*detector, *feature);
  });
}

}  // namespace orvanta::faces
