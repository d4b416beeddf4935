// Image classification, stage by stage, on camera-like 12-MP photos (4000x3000 JPEGs): per
// image the open at the classifier's size (224), the squash to 224 x 224 in 8-bit RGB, the input
// tensor, the inference and the copy into a category folder, each as p50 and p95 in
// milliseconds; and the model load (median of 5). For the project's colour test classifier
// always, and for every real classifier this build embeds (models/yolov8n-cls.onnx,
// models/yolov8s-cls.onnx at build time) or that ORVANTA_BENCH_CLASSIFIER names.
//   ORVANTA_BENCH_CLASSIFY_PHOTOS  number of photos (default 40)
//   ORVANTA_BENCH_DIR              where to put the photos (default the temporary folder); they
//                                  are kept there and reused by later runs
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "support.h"

#include "classify/classify.h"
#include "image_util/image_util.h"
#include "inference/embedded_models.h"
#include "support/models.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::bench;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
// Takes the vector by value because it sorts, so the caller's samples keep their order. The rank
// is rounded to the nearest sample with no interpolation: for 40 samples, q 0.95 gives 0.95 * 39 +
// 0.5 = 37.55, so index 37, the 38th smallest; for the 5 load times, q 0.5 gives index 2, the
// middle one. No samples gives 0.
double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The static is filled on the first call, which run_stages makes between its timed spans, so
// writing the JPEGs counts towards no stage. Later benchmarks get the same list.
const std::vector<std::string>& photos() {
  static const std::vector<std::string> paths = [] {
    const int n = std::max(1, env_int("ORVANTA_BENCH_CLASSIFY_PHOTOS", 40));
    const fs::path dir = data_dir() / "orvanta-classify-bench";
    fs::create_directories(dir);
    std::vector<std::string> out;
    // All the names are in place before the parallel loop starts, so its tasks only read the
    // vector and it cannot reallocate under them.
    for (int i = 0; i < n; ++i) out.push_back((dir / fmt::format("IMG_{}.jpg", 2000 + i)).string());
    tbb::parallel_for(0, n, [&](int i) { keep_camera_jpeg(out[i], 4000, 3000, static_cast<unsigned>(i + 77)); });
    return out;
  }();
  return paths;
}

using Loader = std::function<Result<classify::ClassifierSession>()>;

// Calls `load` six times: five for the load time and once more for the session that serves all
// photos. The stages are timed here with the clock, so a benchmark registered with this must use
// manual time.
void run_stages(benchmark::State& state, const std::string& label, const Loader& load) {
  for (auto _ : state) {
    std::vector<double> load_ms;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      auto s = load();
      load_ms.push_back(ms_since(t0));
      if (!s.ok()) {
        state.SkipWithError(s.error.c_str());
        return;
      }
    }
    auto session = load();
    testing::TempDir out;
    std::vector<double> open_ms, resize_ms, tensor_ms, infer_ms, copy_ms;
    for (const auto& path : photos()) {
      auto t0 = Clock::now();
      auto opened = image_util::open_image(path, 224);
      open_ms.push_back(ms_since(t0));
      // A failed open or inference ends the whole run before any figures are printed, so medians
      // never come from only part of the photos.
      if (!opened.ok()) {
        state.SkipWithError(opened.error.c_str());
        return;
      }
      t0 = Clock::now();
      // Both sides become 224 whatever the photo's proportions, and the conversion to 8-bit RGB is
      // counted in this stage too.
      image_util::Image square = image_util::to_rgb8(image_util::resize_exact(*opened.value, 224, 224));
      resize_ms.push_back(ms_since(t0));
      t0 = Clock::now();
      const std::vector<float> input = classify::input_tensor(square, 224);
      tensor_ms.push_back(ms_since(t0));
      // One image, three channels, 224 rows and 224 columns: 150,528 floats.
      const std::int64_t shape[] = {1, 3, 224, 224};
      t0 = Clock::now();
      auto run = session.value->session.run(input, shape);
      infer_ms.push_back(ms_since(t0));
      if (!run.ok()) {
        state.SkipWithError(run.error.c_str());
        return;
      }
      // Turning the first output into a label falls between the end of the inference span and the
      // start of the copy span, so it is counted in neither.
      const auto p = classify::probabilities((*run.outputs)[0].values);
      const std::string category(classify::label_of(classify::top_index(p)));
      t0 = Clock::now();
      (void)classify::copy_to_category(path, category, out.path().string(), 0.5F);
      copy_ms.push_back(ms_since(t0));
    }
    const std::pair<const char*, std::vector<double>*> stages[] = {
        {"open", &open_ms}, {"resize", &resize_ms}, {"tensor", &tensor_ms}, {"infer", &infer_ms}, {"copy", &copy_ms}};
    fmt::print("\n{} ({} photos of 4000x3000): model load {:.2f} ms (median of 5)\n", label, photos().size(),
               percentile(load_ms, 0.5));
    fmt::print("  {:<8} {:>10} {:>10}\n", "stage", "p50 ms", "p95 ms");
    double total50 = 0;
    for (const auto& [name, v] : stages) {
      const double p50 = percentile(*v, 0.5), p95 = percentile(*v, 0.95);
      // The total is the sum of the stage medians, not the median of whole-image times. Medians of
      // 30, 2, 1, 15 and 2 ms would give 50 ms and an inference share of 30%.
      total50 += p50;
      fmt::print("  {:<8} {:>10.3f} {:>10.3f}\n", name, p50, p95);
      state.counters[std::string(name) + "_p50_ms"] = p50;
      state.counters[std::string(name) + "_p95_ms"] = p95;
    }
    fmt::print("  inference is {:.1f}% of the per-image median\n", 100.0 * percentile(infer_ms, 0.5) / total50);
    state.counters["load_ms"] = percentile(load_ms, 0.5);
    // Manual time is given in seconds, hence the division. The benchmark's reported time is thus
    // one typical image, without the model load.
    state.SetIterationTime(total50 / 1000.0);
  }
}

// Every classifier this run can time: the test classifier, the real ones this build embeds,
// and a file named by ORVANTA_BENCH_CLASSIFIER.
const bool kRegistered = [] {
  // This runs while globals are initialised, before main, so the benchmarks are registered by the
  // time the library looks for them.
  const std::string colour = testing::test_model("colour_classifier.onnx").string();
  benchmark::RegisterBenchmark("Classify/colour_test_classifier",
                               [colour](benchmark::State& s) {
                                 // The lambdas hold their own copies of the strings, since they
                                 // run long after this initialiser's locals are gone.
                                 run_stages(s, "colour test classifier (file)",
                                            [colour] { return classify::build_file_session(colour); });
                               })
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  const auto colour_bytes = testing::test_model_bytes("colour_classifier.onnx");
  for (std::string_view id : {"yolov8n-cls", "yolov8s-cls"}) {
    auto bytes = inference::embedded_model(id);
    // Skips a model that is not embedded, and one whose bytes equal the colour test classifier,
    // which would otherwise be timed again under a real model's name. The four-iterator form also
    // treats different lengths as unequal.
    if (!bytes || std::equal(bytes->begin(), bytes->end(), colour_bytes.begin(), colour_bytes.end())) continue;
    const std::string name(id);
    benchmark::RegisterBenchmark(("Classify/embedded_" + name).c_str(),
                                 [name, b = *bytes](benchmark::State& s) {
                                   run_stages(s, "embedded " + name,
                                              [b] { return classify::build_model_session(b, 224); });
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (const char* file = std::getenv("ORVANTA_BENCH_CLASSIFIER")) {
    const std::string path = file;
    benchmark::RegisterBenchmark("Classify/file_classifier",
                                 [path](benchmark::State& s) {
                                   run_stages(s, "classifier " + path,
                                              [path] { return classify::build_file_session(path); });
                                 })
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
