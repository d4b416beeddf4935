// Thumbnail benchmarks against the well-known tools, side by side in one run on the same photos.
//
// Generates camera-like 12-MP JPEGs (4000x3000, 4:2:0, quality 90, fine detail and noise) and
// one 24-MP photo, then times, interleaved in every round:
//   - get_thumbnails_batch through the registry over all photos (parallel, all cores);
//   - the same thumbnails one after another on one thread;
//   - open_image alone at hints 320 and 512 on one thread;
//   - vipsthumbnail -s 320 over all photos in one process (concurrency 1), and one process per
//     core over a share each;
//   - ImageMagick 6's convert -thumbnail 320x320, one process per photo on one thread
//     (MAGICK_THREAD_LIMIT=1), one after another and one worker per core. It is called by its
//     Debian path (/usr/bin/convert-im6.q16, else /usr/bin/convert), never through PATH, where
//     another program of that name may come first; `make bench` installs it
//     (tools/apt-packages-bench.txt). Without it the benchmark reports an error.
// First, 200 get_face_thumbnail calls at once on the 24-MP photo show the decode bound's effect
// on peak memory. Medians, photos per second and ratios are reported.
//   ORVANTA_BENCH_THUMB_PHOTOS  number of 12-MP photos (default 500)
//   ORVANTA_BENCH_ROUNDS        rounds (default 3)
//   ORVANTA_BENCH_DIR           where to put the photos (default the temporary folder); they are
//                               kept there and reused by later runs
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support.h"

#include "commands/files.h"
#include "commands/registry.h"
#include "image_util/image_util.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::bench;

struct Photos {
  fs::path dir;
  std::vector<std::string> paths;
  std::string big;  // 24 MP
  Photos() {
    const int n = std::max(1, env_int("ORVANTA_BENCH_THUMB_PHOTOS", 500));
    dir = data_dir() / "orvanta-thumbnail-bench";
    fs::create_directories(dir);
    for (int i = 0; i < n; ++i) paths.push_back((dir / ("IMG_" + std::to_string(1000 + i) + ".jpg")).string());
    big = (dir / "big-24mp.jpg").string();
    tbb::parallel_for(0, n, [&](int i) { keep_camera_jpeg(paths[i], 4000, 3000, static_cast<unsigned>(i)); });
    keep_camera_jpeg(big, 6000, 4000, 9999);
  }
};
Photos& photos() {
  static Photos p;
  return p;
}

void BM_FaceThumbnailsPeakMemory(benchmark::State& state) {
  auto& p = photos();
  Registry registry;
  register_thumbnail_commands(registry);
  const double before = max_rss_mib(RUSAGE_SELF);
  image_util::reset_decode_peak();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<std::shared_ptr<Sink>> sinks;
    for (int i = 0; i < 200; ++i) {
      sinks.push_back(
          send(registry, "get_face_thumbnail",
               json{{"path", p.big}, {"crop", {{"x", 0.1 * (i % 8)}, {"y", 0.2}, {"w", 0.2}, {"h", 0.2}}}}));
    }
    int ok = 0;
    for (auto& s : sinks) {
      const Answer a = s->wait();
      ok += a.ok && !a.text.empty() ? 1 : 0;
    }
    if (ok != 200) state.SkipWithError("a face thumbnail failed");
    state.SetIterationTime(seconds_since(t0));
  }
  state.counters["calls"] = 200;
  state.counters["decode_bound"] = static_cast<double>(image_util::decode_limit());
  state.counters["decodes_at_once_max"] = static_cast<double>(image_util::decode_peak());
  state.counters["rss_before_MiB"] = before;
  state.counters["peak_rss_MiB"] = max_rss_mib(RUSAGE_SELF);
  state.counters["one_24mp_decode_MiB"] = 6000.0 * 4000 * 3 / (1 << 20);
}
BENCHMARK(BM_FaceThumbnailsPeakMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ThumbnailsAgainstPeers(benchmark::State& state) {
  auto& p = photos();
  Registry registry;
  register_thumbnail_commands(registry);
  const int rounds = std::max(1, env_int("ORVANTA_BENCH_ROUNDS", 3));
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const fs::path out = p.dir / "out";
  fs::create_directories(out);
  const std::string out_pattern = (out / "%s.jpg").string();
  // ImageMagick by its Debian names only: PATH may hold other programs called convert.
  std::string convert_exe;
  for (const char* c : {"/usr/bin/convert-im6.q16", "/usr/bin/convert"}) {
    if (convert_exe.empty() && ::access(c, X_OK) == 0) convert_exe = c;
  }
  const bool have_convert = !convert_exe.empty();
  if (!have_convert) std::fprintf(stderr, "ImageMagick is missing (/usr/bin/convert): run tools/setup --bench\n");
  const std::vector<std::string> one_thread = {"MAGICK_THREAD_LIMIT=1"};
  auto convert_one = [&](const std::string& path, const std::string& dest) {
    return wait_for(start({convert_exe, path, "-thumbnail", "320x320", dest}, "/dev/null", one_thread));
  };
  const double n = static_cast<double>(p.paths.size());
  std::vector<double> batch, serial, open320, open512, vips1, vipsN, convert1, convertN;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      const Answer answer = call(registry, "get_thumbnails_batch", json{{"paths", p.paths}});
      batch.push_back(seconds_since(t0));
      if (!answer.ok || json::parse(answer.text).size() != p.paths.size())
        state.SkipWithError("the batch missed photos");

      t0 = Clock::now();
      for (const auto& path : p.paths) {
        if (!thumbnail_of(path).ok()) state.SkipWithError("a thumbnail failed");
      }
      serial.push_back(seconds_since(t0));

      t0 = Clock::now();
      for (const auto& path : p.paths) (void)image_util::open_image(path, 320);
      open320.push_back(seconds_since(t0));
      t0 = Clock::now();
      for (const auto& path : p.paths) (void)image_util::open_image(path, 512);
      open512.push_back(seconds_since(t0));

      std::vector<std::string> argv = {"vipsthumbnail", "-s", "320", "--vips-concurrency=1", "-o", out_pattern};
      t0 = Clock::now();
      {
        auto a = argv;
        a.insert(a.end(), p.paths.begin(), p.paths.end());
        if (wait_for(start(a)) != 0) state.SkipWithError("vipsthumbnail failed");
      }
      vips1.push_back(seconds_since(t0));

      t0 = Clock::now();
      {
        std::vector<pid_t> pids;
        for (unsigned k = 0; k < cores; ++k) {
          auto a = argv;
          for (std::size_t i = k; i < p.paths.size(); i += cores) a.push_back(p.paths[i]);
          if (a.size() > argv.size()) pids.push_back(start(a));
        }
        for (pid_t pid : pids) (void)wait_for(pid);
      }
      vipsN.push_back(seconds_since(t0));

      if (have_convert) {
        t0 = Clock::now();
        for (const auto& path : p.paths) {
          if (convert_one(path, (out / "convert.jpg").string()) != 0) state.SkipWithError("convert failed");
        }
        convert1.push_back(seconds_since(t0));

        t0 = Clock::now();
        {
          std::vector<std::thread> workers;
          for (unsigned k = 0; k < cores; ++k) {
            workers.emplace_back([&, k] {
              const std::string dest = (out / fmt::format("convert-{}.jpg", k)).string();
              for (std::size_t i = k; i < p.paths.size(); i += cores) (void)convert_one(p.paths[i], dest);
            });
          }
          for (auto& w : workers) w.join();
        }
        convertN.push_back(seconds_since(t0));
      }
      std::fprintf(
          stderr,
          "round %d: batch %.2f s, one thread %.2f s, open 320 %.2f s, open 512 %.2f s, "
          "vipsthumbnail %.2f s, vipsthumbnail x%u %.2f s%s\n",
          r + 1, batch.back(), serial.back(), open320.back(), open512.back(), vips1.back(), cores, vipsN.back(),
          have_convert
              ? fmt::format(", convert {:.2f} s, convert x{} {:.2f} s", convert1.back(), cores, convertN.back()).c_str()
              : "");
    }
    state.SetIterationTime(median(batch));
  }
  state.counters["photos"] = n;
  state.counters["cores"] = cores;
  state.counters["batch_per_s"] = n / median(batch);
  state.counters["one_thread_per_s"] = n / median(serial);
  state.counters["open320_ms"] = median(open320) / n * 1e3;
  state.counters["open512_ms"] = median(open512) / n * 1e3;
  state.counters["vips1_per_s"] = n / median(vips1);
  state.counters["vipsN_per_s"] = n / median(vipsN);
  state.counters["one_thread_x_vips1"] = median(vips1) / median(serial);  // > 1: we are faster
  state.counters["batch_x_vipsN"] = median(vipsN) / median(batch);
  if (have_convert) {
    state.counters["convert1_per_s"] = n / median(convert1);
    state.counters["convertN_per_s"] = n / median(convertN);
    state.counters["one_thread_x_convert1"] = median(convert1) / median(serial);
    state.counters["batch_x_convertN"] = median(convertN) / median(batch);
  } else {
    state.SkipWithError("ImageMagick is missing: run tools/setup --bench");
  }
  state.counters["peak_rss_MiB"] = max_rss_mib(RUSAGE_SELF);
  state.counters["peers_peak_rss_MiB"] = max_rss_mib(RUSAGE_CHILDREN);
}
BENCHMARK(BM_ThumbnailsAgainstPeers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
