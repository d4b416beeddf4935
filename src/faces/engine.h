#pragma once
// The face engine: the detector and feature-model sessions over the two models compiled into
// the executable, built once per process on first use and never replaced. Each session runs
// under its own mutex; callers wait for it. Session build errors: "创建人脸检测会话失败: {}",
// "设置优化级别失败: {}", "设置线程失败: {}", "加载人脸检测模型失败: {}" (and the feature model's
// "创建特征提取会话失败: {}", the same two, "加载人脸特征模型失败: {}"). Detection errors:
// "创建检测输入失败: {}", "创建检测张量失败: {}", "人脸检测推理失败: {}", "提取检测结果失败: {}",
// "意外的检测输出长度 {}"; embedding errors: "创建特征输入失败: {}", "创建特征张量失败: {}",
// "特征提取推理失败: {}", "提取特征失败: {}", "模型输出为空". (A std::mutex cannot be left
// unusable by a failed holder, so "人脸检测会话锁失败: {}" and "特征提取会话锁失败: {}" never occur.)
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "faces/analyzer.h"
#include "inference/session.h"

namespace orvanta::faces {

class FaceEngine final : public FaceAnalyzer {
 public:
  // Both sessions from model bytes (borrowed for the call).
  static Result<std::unique_ptr<FaceEngine>> build(std::span<const std::uint8_t> detector_model,
                                                   std::span<const std::uint8_t> feature_model);

  Result<std::vector<FaceBox>> detect_faces(const image_util::Image& img) override;
  Result<std::vector<float>> extract_embedding(const image_util::Image& img, const FaceBox& box) override;

 private:
  FaceEngine(inference::Session detector, inference::Session embedder)
      : detector_(std::move(detector)), embedder_(std::move(embedder)) {}
  inference::Session detector_;
  inference::Session embedder_;
  std::mutex detector_mu_;
  std::mutex embedder_mu_;
};

// Where one engine is published, once. get() answers it when present, else builds one with
// `make` and publishes it; when another thread published first meanwhile, the new one is dropped
// and the answer is "引擎已被其他线程初始化". A failed build leaves the slot empty.
class EngineSlot {
 public:
  using Maker = std::function<Result<std::unique_ptr<FaceEngine>>()>;
  ~EngineSlot();
  Result<FaceAnalyzer*> get(const Maker& make);
  FaceAnalyzer* peek() const { return engine_.load(); }

 private:
  std::atomic<FaceEngine*> engine_{nullptr};
};

// The process's engine over the embedded models.
Result<FaceAnalyzer*> face_engine();

}  // namespace orvanta::faces
