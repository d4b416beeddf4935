// Organising and renaming against exiftool on the same generated photos, side by side in one run.
//
// Generates photos with real EXIF blocks (the headers of the goexif samples, each given its own
// DateTimeOriginal and padded with scan bytes), then in each round, on fresh copies of the same
// tree:
//   - organize_files_async by year and month taken, within one file system and onto /dev/shm,
//     called through the command registry as the window calls it;
//   - exiftool '-Directory<DateTimeOriginal' -d <out>/%Y/%m -r on a copy (one process, as it is
//     used), within one file system;
//   - batch_rename_async with the template date_time against exiftool
//     '-FileName<DateTimeOriginal' -d %Y%m%d_%H%M%S%%-c.%%e.
// Reported: files per second of each, the ratios to exiftool, the per-file cost of the job's
// parts (facts, EXIF, place lookup, folder creation, move), and the worst case of 2,000 files of
// one name organised into one folder.
//   ORVANTA_BENCH_FILES   number of photos (default 10000)
//   ORVANTA_BENCH_ROUNDS  rounds (default 1)
//   ORVANTA_BENCH_DIR     where to generate them (default /var/tmp)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "support.h"

#include "commands/organize.h"
#include "commands/registry.h"
#include "commands/rename.h"
#include "geocode/geocode.h"
#include "geocode/loader.h"
#include "metadata/exif_summary.h"
#include "organize/file_facts.h"
#include "support/temp_dir.h"
#include "util/file_helpers.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::bench;

// The photos: sample headers whose date taken is rewritten in place (same length), padded.
struct PhotoTree {
  fs::path root, master;
  std::size_t files = 0;

  PhotoTree() {
    const int n = std::max(1, env_int("ORVANTA_BENCH_FILES", 10000));
    root = data_dir("/var/tmp") / "orvanta-organize-bench";
    fs::remove_all(root);
    master = root / "master";
    struct Sample {
      std::string bytes;
      std::size_t date_at;
    };
    std::vector<Sample> samples;
    for (const char* name : {"sample1.jpg", "samples/has-lens-info.jpg"}) {
      std::string d = read_bytes(kSamples / name);
      const auto exif = metadata::read_exif_summary(kSamples / name);
      if (!exif.ok() || !exif.value->date_taken) continue;
      std::string stored = *exif.value->date_taken;  // "YYYY-MM-DD HH:MM:SS"; stored with colons
      stored[4] = stored[7] = ':';
      std::size_t at = 0;
      while ((at = d.find(stored, at)) != std::string::npos) {
        samples.push_back({d, at});
        ++at;
      }
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < n && !samples.empty(); ++i) {
      Sample s = samples[static_cast<std::size_t>(i) % samples.size()];
      char date[32];
      std::snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:%02d", 2010 + static_cast<int>(rng() % 15),
                    1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28), static_cast<int>(rng() % 24),
                    static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
      // Every occurrence of the old date text (DateTimeOriginal and its neighbours) gets the new one.
      const std::string old = s.bytes.substr(s.date_at, 19);
      for (std::size_t at = 0; (at = s.bytes.find(old, at)) != std::string::npos; at += 19)
        s.bytes.replace(at, 19, date);
      s.bytes.append(static_cast<std::size_t>(20000 + rng() % 40000), static_cast<char>(rng() & 0x7F));
      const fs::path p = master / fmt::format("d{:02}", i % 50) / fmt::format("IMG_{:05}.jpg", i);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).write(s.bytes.data(), static_cast<std::streamsize>(s.bytes.size()));
      ++files;
    }
  }
  ~PhotoTree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A fresh copy of the tree at `to` (hard links would be moved away with the originals).
  void copy_to(const fs::path& to) const {
    fs::remove_all(to);
    fs::copy(master, to, fs::copy_options::recursive);
  }
};

std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().string());
  return out;
}

void BM_OrganizeAndRenameVsExiftool(benchmark::State& state) {
  static PhotoTree tree;
  geocode::load_geodata(std::nullopt);  // the shipped table, as the window loads it
  const int rounds = std::max(1, env_int("ORVANTA_BENCH_ROUNDS", 1));
  const bool have_exiftool = run({"exiftool", "-ver"}) == 0;
  Registry registry;
  register_organize_commands(registry);
  register_rename_commands(registry);
  const fs::path work = tree.root / "work", out = tree.root / "out";
  testing::TempDir shm("/dev/shm");
  const double n = static_cast<double>(tree.files);

  std::vector<double> ours_same, ours_cross, ex_same, ours_rename, ex_rename;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      const json organize_rule = {{"tags", {"year", "month"}}, {"time_source", "taken"}};
      auto organize_into = [&](const fs::path& target) {
        tree.copy_to(work);
        fs::remove_all(target);
        const json args = {{"sourceDirs", {work.string()}}, {"targetDir", target.string()}, {"rule", organize_rule}};
        const auto t0 = Clock::now();
        if (!call_batch(registry, "organize_files_async", args)) state.SkipWithError("a file was not organised");
        return seconds_since(t0);
      };
      ours_same.push_back(organize_into(out));
      ours_cross.push_back(organize_into(shm / "out"));
      fs::remove_all(shm / "out");
      if (have_exiftool) {
        tree.copy_to(work);
        fs::remove_all(out);
        const auto t0 = Clock::now();
        run({"exiftool", "-q", "-q", "-r", "-Directory<DateTimeOriginal", "-d", out.string() + "/%Y/%m",
             work.string()});
        ex_same.push_back(seconds_since(t0));
      }

      tree.copy_to(work);
      fs::remove_all(out);
      const json rename_rule = {{"template_parts",
                                 {{{"part_type", "tag"}, {"value", "date"}},
                                  {{"part_type", "separator"}, {"value", "_"}},
                                  {{"part_type", "tag"}, {"value", "time"}}}},
                                {"time_source", "taken"},
                                {"start_index", 1}};
      const json args = {{"paths", files_below(work)}, {"targetDir", out.string()}, {"rule", rename_rule}};
      auto t0 = Clock::now();
      if (!call_batch(registry, "batch_rename_async", args)) state.SkipWithError("a file was not renamed");
      ours_rename.push_back(seconds_since(t0));
      if (have_exiftool) {
        tree.copy_to(work);
        t0 = Clock::now();
        run({"exiftool", "-q", "-q", "-r", "-FileName<DateTimeOriginal", "-d", "%Y%m%d_%H%M%S%%-c.%%e", work.string()});
        ex_rename.push_back(seconds_since(t0));
      }
      std::fprintf(stderr,
                   "round %d: organise %.2f s (to /dev/shm %.2f s), exiftool %.2f s; rename %.2f s, exiftool %.2f s\n",
                   r + 1, ours_same.back(), ours_cross.back(), have_exiftool ? ex_same.back() : 0.0, ours_rename.back(),
                   have_exiftool ? ex_rename.back() : 0.0);
    }
    state.SetIterationTime(ours_same.front());
  }
  state.counters["files"] = n;
  state.counters["organize_files_per_s"] = n / median(ours_same);
  state.counters["organize_to_shm_files_per_s"] = n / median(ours_cross);
  state.counters["rename_files_per_s"] = n / median(ours_rename);
  if (have_exiftool) {
    state.counters["exiftool_directory_files_per_s"] = n / median(ex_same);
    state.counters["exiftool_filename_files_per_s"] = n / median(ex_rename);
    state.counters["organize_x_exiftool"] = median(ex_same) / median(ours_same);
    state.counters["organize_to_shm_x_exiftool"] = median(ex_same) / median(ours_cross);
    state.counters["rename_x_exiftool"] = median(ex_rename) / median(ours_rename);
  }

  // The parts of one file's handling, each over the whole tree, in microseconds per file.
  tree.copy_to(work);
  fs::remove_all(out);
  const auto paths = files_below(work);
  auto per_file = [&](auto&& part) {
    const auto t0 = Clock::now();
    for (const auto& p : paths) part(p);
    return seconds_since(t0) * 1e6 / static_cast<double>(paths.size());
  };
  std::vector<metadata::ExifSummary> summaries(paths.size());
  std::size_t i = 0;
  state.counters["us_facts"] = per_file([](const std::string& p) {
    struct statx sx {};
    benchmark::DoNotOptimize(::statx(AT_FDCWD, p.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx));
  });
  state.counters["us_exif"] = per_file([&](const std::string& p) {
    auto s = metadata::read_exif_summary(p);
    if (s.ok()) summaries[i] = *s.value;
    ++i;
  });
  i = 0;
  state.counters["us_geocode"] = per_file([&](const std::string&) {
    const auto& s = summaries[i++];
    benchmark::DoNotOptimize(geocode::reverse_geocode(s.gps_latitude.value_or(39.9), s.gps_longitude.value_or(116.4)));
  });
  i = 0;
  std::vector<fs::path> targets;
  for (const auto& p : paths) targets.push_back(out / fs::path(p).parent_path().filename() / fs::path(p).filename());
  state.counters["us_mkdir"] = per_file([&](const std::string&) {
    std::error_code ec;
    fs::create_directories(targets[i++].parent_path(), ec);
  });
  i = 0;
  state.counters["us_move"] =
      per_file([&](const std::string& p) { benchmark::DoNotOptimize(move_file(p, targets[i++])); });

  // The worst case: 2,000 files of one name into one folder (every one after the first numbered).
  fs::remove_all(work);
  fs::remove_all(out);
  const std::string one = read_bytes(tree.master / "d00/IMG_00000.jpg");
  for (int k = 0; k < 2000; ++k) {
    const fs::path p = work / fmt::format("c{:04}", k) / "IMG_0001.jpg";
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(one.data(), static_cast<std::streamsize>(one.size()));
  }
  const json args = {{"sourceDirs", {work.string()}},
                     {"targetDir", out.string()},
                     {"rule", {{"tags", json::array()}, {"time_source", "taken"}}}};
  const auto t0 = Clock::now();
  if (!call_batch(registry, "organize_files_async", args)) state.SkipWithError("a same-named file was not organised");
  state.counters["same_name_2000_s"] = seconds_since(t0);
  fs::remove_all(work);
  fs::remove_all(out);
}
BENCHMARK(BM_OrganizeAndRenameVsExiftool)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
