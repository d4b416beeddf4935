// Photo metadata benchmarks.
//
// Kernels: reading all fields of a real photo and rewriting its EXIF block in memory.
// Whole batches: fix-date and write-GPS over a generated set of JPEGs (real headers of the
// goexif samples padded with scan bytes to 3-8 MB) at 1, 4 and all threads, side by side with
// the floor of copying the same files (`cp -r`) and with `exiftool` writing the same tags into
// copies, all in one run. Each batch benchmark reports files/s and its ratio to the copy floor.
//   ORVANTA_BENCH_FILES  number of files (default 200; the reference measurement uses 2000)
//   ORVANTA_BENCH_DIR    where to generate them (default /dev/shm when present, else /tmp)
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <filesystem>

#include "support.h"

#include "metadata/exif.h"
#include "metadata/jpeg_segments.h"
#include "metadata/photo_batch.h"
#include "metadata/photo_ops.h"
#include "tasks/cancel.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::metadata;
using namespace orvanta::bench;

struct PhotoSet {
  fs::path root, src;
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  double copy_seconds = 0;  // the cp -r floor, measured once

  PhotoSet() {
    const int n = env_int("ORVANTA_BENCH_FILES", 200);
    root = data_dir(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    root /= "orvanta-photo-bench";
    fs::remove_all(root);
    src = root / "src";
    auto made = write_padded_photos(src, n);
    paths = std::move(made.paths);
    bytes = made.bytes;
    // The floor: the better of two copies (the first one also warms the page cache).
    copy_seconds = 1e300;
    for (int round = 0; round < 2; ++round) {
      const auto t0 = Clock::now();
      run({"cp", "-r", src.string(), (root / "copy").string()});
      copy_seconds = std::min(copy_seconds, seconds_since(t0));
      fs::remove_all(root / "copy");
    }
  }
  ~PhotoSet() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

PhotoSet& photo_set() {
  static PhotoSet set;
  return set;
}

void report(benchmark::State& state, double seconds_per_batch) {
  auto& set = photo_set();
  state.counters["files_per_s"] = static_cast<double>(set.paths.size()) / seconds_per_batch;
  state.counters["MB_per_s"] = static_cast<double>(set.bytes) / (1 << 20) / seconds_per_batch;
  state.counters["x_copy_floor"] = seconds_per_batch / set.copy_seconds;
}

void BM_ReadExifFields(benchmark::State& state) {
  const std::string d = read_bytes(kSamples / "sample1.jpg");
  for (auto _ : state) benchmark::DoNotOptimize(read_exif_fields(d));
}
BENCHMARK(BM_ReadExifFields);

void BM_RewriteExif(benchmark::State& state) {
  const std::string d = read_bytes(kSamples / "sample1.jpg");
  for (auto _ : state) {
    auto out = rewrite_exif_fields(d, [](std::vector<ExifField>& f) {
      ExifField x;
      x.tag_number = tag::DateTimeOriginal;
      x.tag_group = TagGroup::Exif;
      x.value = AsciiValue{{"2023:06:15 14:30:22"}};
      f.push_back(x);
    });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RewriteExif);

// The segment walks over a file of SOI followed by n fill bytes and a stray 0x00: the time per
// byte stays flat as n grows (each run is taken in one step).
void BM_FillRunWalks(benchmark::State& state) {
  const std::string d = std::string("\xFF\xD8", 2) + std::string(static_cast<std::size_t>(state.range(0)), '\xFF') +
                        std::string(1, '\0') + "scan";
  const orvanta::StripOptions none{false, false, false, false, false};
  for (auto _ : state) {
    benchmark::DoNotOptimize(replace_exif_segment(d, std::nullopt));
    benchmark::DoNotOptimize(filter_jpeg_segments(d, none));
    benchmark::DoNotOptimize(has_exif_segment(d));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(d.size()));
}
BENCHMARK(BM_FillRunWalks)->Arg(25 << 10)->Arg(200 << 10)->Arg(5 << 20);

void BM_CopyFloor(benchmark::State& state) {
  auto& set = photo_set();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    run({"cp", "-r", set.src.string(), (set.root / "copy").string()});
    const double s = seconds_since(t0);
    state.SetIterationTime(s);
    report(state, s);
    fs::remove_all(set.root / "copy");
  }
}
BENCHMARK(BM_CopyFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void batch(benchmark::State& state, const PhotoOperation& op) {
  auto& set = photo_set();
  const int threads =
      state.range(0) == 0 ? static_cast<int>(tbb::info::default_concurrency()) : static_cast<int>(state.range(0));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  CancelToken token("bench");
  BatchJob job{"bench", "bench-progress", op};
  for (auto _ : state) {
    const auto out = (set.root / "out").string();
    const auto t0 = Clock::now();
    auto rows = process_image_batch(set.paths, out, job, token);
    const double s = seconds_since(t0);
    state.SetIterationTime(s);
    report(state, s);
    if (!rows.ok() || !std::all_of(rows.value->begin(), rows.value->end(), [](const auto& r) { return r.success; })) {
      state.SkipWithError("a file failed");
    }
    fs::remove_all(out);
  }
  state.counters["threads"] = threads;
}

void BM_FixDateBatch(benchmark::State& state) {
  batch(state, [](const fs::path& s, const fs::path& t) { return fix_date_taken(s, t, "filename", std::nullopt); });
}
BENCHMARK(BM_FixDateBatch)->Arg(1)->Arg(4)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WriteGpsBatch(benchmark::State& state) {
  batch(state, [](const fs::path& s, const fs::path& t) { return write_gps(s, t, 28.682, 115.8579); });
}
BENCHMARK(BM_WriteGpsBatch)->Arg(1)->Arg(4)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One exiftool process writing the same tags into copies in another folder.
void exiftool(benchmark::State& state, std::vector<std::string> tags) {
  auto& set = photo_set();
  if (run({"exiftool", "-ver"}) != 0) {
    state.SkipWithError("exiftool absent");
    return;
  }
  for (auto _ : state) {
    const auto out = set.root / "exiftool";
    std::vector<std::string> argv = {"exiftool", "-q", "-q"};
    argv.insert(argv.end(), tags.begin(), tags.end());
    argv.push_back("-o");
    argv.push_back(out.string() + "/");
    argv.push_back(set.src.string());
    const auto t0 = Clock::now();
    run(argv);
    const double s = seconds_since(t0);
    state.SetIterationTime(s);
    report(state, s);
    fs::remove_all(out);
  }
}

void BM_ExiftoolFixDate(benchmark::State& state) {
  exiftool(state, {"-DateTimeOriginal=2023:06:15 14:30:22", "-CreateDate=2023:06:15 14:30:22"});
}
BENCHMARK(BM_ExiftoolFixDate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExiftoolWriteGps(benchmark::State& state) {
  exiftool(state, {"-gps:all=", "-GPSVersionID=2.2.0.0", "-GPSLatitude=28.682", "-GPSLatitudeRef=N",
                   "-GPSLongitude=115.8579", "-GPSLongitudeRef=E"});
}
BENCHMARK(BM_ExiftoolWriteGps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
