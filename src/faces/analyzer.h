#pragma once
// What the clustering job needs of a face engine: the boxes of an opened image and the
// feature vector of one box. The process's FaceEngine (engine.h) is the real one.
#include <vector>

#include "faces/geometry.h"
#include "image_util/image.h"
#include "util/result.h"

namespace orvanta::faces {

class FaceAnalyzer {
 public:
  virtual ~FaceAnalyzer() = default;
  virtual Result<std::vector<FaceBox>> detect_faces(const image_util::Image& img) = 0;
  virtual Result<std::vector<float>> extract_embedding(const image_util::Image& img, const FaceBox& box) = 0;
};

}  // namespace orvanta::faces
