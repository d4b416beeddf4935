// Face benchmarks.
//   - Detector and feature model through the engine, per image and per face, on the sample
//     photos of face-api (tools/setup fetches them), the photos opened at the hint 320 first
//     (the opening is timed on its own).
//   - cluster_embeddings against the plain pair loop at 1,000, 5,000 and 20,000 faces in one
//     run, with the same answer checked. Goal: 20,000 faces in under 2 seconds.
// The faces are 128-d unit vectors drawn around random persons (about 20 faces each), so the
// pairs near the threshold are many, as in a real first run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

#include "faces/cluster.h"
#include "faces/engine.h"
#include "image_util/image_util.h"
#include "support/face_samples.h"

namespace {

using namespace orvanta;

std::vector<std::vector<float>> faces_of(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  const std::size_t persons = std::max<std::size_t>(1, n / 20);
  std::vector<std::vector<float>> centres(persons, std::vector<float>(128));
  for (auto& c : centres)
    for (auto& x : c) x = g(rng);
  std::vector<std::vector<float>> out(n, std::vector<float>(128));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < 128; ++k) out[i][k] = centres[i % persons][k] + 0.17f * g(rng);
    faces::l2_normalize(out[i]);
  }
  return out;
}

void BM_Cluster(benchmark::State& state) {
  const auto v = faces_of(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) {
    auto roots = faces::cluster_embeddings(v, faces::kClusterThreshold);
    benchmark::DoNotOptimize(roots);
  }
  state.counters["faces"] = static_cast<double>(v.size());
}

void BM_ClusterPairLoop(benchmark::State& state) {
  const auto v = faces_of(static_cast<std::size_t>(state.range(0)), 7);
  for (auto _ : state) {
    auto roots = faces::cluster_embeddings_pairwise(v, faces::kClusterThreshold);
    benchmark::DoNotOptimize(roots);
  }
  // The same answer as the fast one.
  if (faces::cluster_embeddings(v, faces::kClusterThreshold) !=
      faces::cluster_embeddings_pairwise(v, faces::kClusterThreshold))
    state.SkipWithError("the fast clustering differs from the pair loop");
}

BENCHMARK(BM_Cluster)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClusterPairLoop)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

struct Opened {
  std::vector<image_util::Image> images;
};
const Opened& opened() {
  static const Opened o = [] {
    Opened out;
    for (int i = 1; i <= 6; ++i) {
      auto img = image_util::open_image(
          (orvanta::testing::face_samples_dir() / ("sample" + std::to_string(i) + ".jpg")).string(), faces::kFaceHint);
      if (img.ok()) out.images.push_back(std::move(*img.value));
    }
    return out;
  }();
  return o;
}

void BM_OpenAt320(benchmark::State& state) {
  const auto path = (orvanta::testing::face_samples_dir() / "sample1.jpg").string();
  for (auto _ : state) {
    auto img = image_util::open_image(path, faces::kFaceHint);
    if (!img.ok()) state.SkipWithError("sample photos absent: run tools/setup");
    benchmark::DoNotOptimize(img);
  }
}

void BM_DetectPerImage(benchmark::State& state) {
  auto engine = faces::face_engine();
  if (!engine.ok() || opened().images.empty()) {
    state.SkipWithError("no engine or no sample photos");
    return;
  }
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    auto boxes = (*engine.value)->detect_faces(opened().images[i++ % opened().images.size()]);
    found += boxes.ok() ? boxes.value->size() : 0;
  }
  state.counters["faces_per_image"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(i));
}

void BM_EmbedPerFace(benchmark::State& state) {
  auto engine = faces::face_engine();
  if (!engine.ok() || opened().images.empty()) {
    state.SkipWithError("no engine or no sample photos");
    return;
  }
  std::vector<std::pair<const image_util::Image*, faces::FaceBox>> all;
  for (const auto& img : opened().images) {
    auto boxes = (*engine.value)->detect_faces(img);
    if (boxes.ok())
      for (const auto& b : *boxes.value) all.emplace_back(&img, b);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [img, box] = all[i++ % all.size()];
    auto v = (*engine.value)->extract_embedding(*img, box);
    benchmark::DoNotOptimize(v);
  }
}

BENCHMARK(BM_OpenAt320)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectPerImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmbedPerFace)->Unit(benchmark::kMillisecond);

}  // namespace
