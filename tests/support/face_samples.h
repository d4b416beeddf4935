/*
 * Locates the sample photos in a per-user cache, loads the expected face boxes from JSON, and
 * scores how well two boxes overlap. The macro probes the same folder the path function returns,
 * so a test can stop before it opens a photo.
 */
#pragma once
// The face sample photos that tools/setup.d/face-samples.sh places in the cache, and the
// hand-made list of their faces (tests/faces/sample_faces.json).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/json.h"

namespace orvanta::testing {

inline std::filesystem::path face_samples_dir() {
  namespace fs = std::filesystem;
  fs::path cache;
  // An empty variable counts as unset. This one names the cache folder itself, whereas
  // XDG_CACHE_HOME gets "orvanta" appended.
  if (const char* c = std::getenv("ORVANTA_CACHE_DIR"); c && *c) {
    cache = c;
  } else if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) {
    cache = fs::path(x) / "orvanta";
  } else {
    cache = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".cache/orvanta";
  }
  return cache / "face-samples-1.7.15";
}

// FAIL() returns from the enclosing function, so this fits only where that returns void. The empty
// branch keeps a caller's else from binding to the hidden if.
#define REQUIRE_FACE_SAMPLES()                                                           \
  if (std::filesystem::exists(::orvanta::testing::face_samples_dir() / "sample6.jpg")) { \
  } else                                                                                 \
    FAIL() << "face sample photos absent in " << ::orvanta::testing::face_samples_dir() << ": run tools/setup"

struct SampleFace {
  std::string person;
  int x, y, w, h;
  bool missed;
};
struct SamplePhoto {
  std::string file;
  std::vector<SampleFace> faces;
};

#ifdef ORVANTA_SOURCE_DIR
inline std::vector<SamplePhoto> sample_faces() {
  std::ifstream in(std::string(ORVANTA_SOURCE_DIR) + "/tests/faces/sample_faces.json");
  const json doc = json::parse(in);
  std::vector<SamplePhoto> out;
  for (const auto& p : doc["photos"]) {
    SamplePhoto photo{p["file"].get<std::string>(), {}};
    for (const auto& f : p["faces"]) {
      // An entry without "missed" counts as false; the other keys have no default.
      photo.faces.push_back({f["person"].get<std::string>(), f["x"].get<int>(), f["y"].get<int>(), f["w"].get<int>(),
                             f["h"].get<int>(), f.value("missed", false)});
    }
    out.push_back(std::move(photo));
  }
  return out;
}
#endif

// Intersection over union of two boxes.
inline double box_iou(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh) {
  const int x0 = std::max(ax, bx), y0 = std::max(ay, by);
  const int x1 = std::min(ax + aw, bx + bw), y1 = std::min(ay + ah, by + bh);
  // Clamping each side stops two negative extents multiplying into a positive overlap. 10x10 boxes
  // at (0,0) and (5,0) share 50 of 150, giving 1/3.
  const double inner = double(std::max(0, x1 - x0)) * std::max(0, y1 - y0);
  return inner / (double(aw) * ah + double(bw) * bh - inner);
}

}  // namespace orvanta::testing
