// Folder listing and statistics benchmarks.
//
// Builds a tree of small files (100,000 in 1,000 folders by default) and times, side by side and
// interleaved in every round, `find -printf '%p %s %T@\n'` and `du -s` against the listing walk
// alone (`scan_files`), the listing's command body (`scan_directory` called through the registry
// in this process, answer text included, without the window), the statistics function and the
// `get_directory_stats` command. Medians over the rounds and their ratios are reported.
//   ORVANTA_BENCH_LIST_FILES    number of files (default 100000)
//   ORVANTA_BENCH_LIST_FOLDERS  number of folders they are spread over (default 1000)
//   ORVANTA_BENCH_ROUNDS        rounds (default 7)
//   ORVANTA_BENCH_DIR           where to build the tree (default the temporary folder)
//   ORVANTA_BENCH_KEEP          set: keep the tree afterwards, and use one already there (for
//                               profiling the walk without the building)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "support.h"

#include "commands/files.h"
#include "commands/registry.h"
#include "file_ops/file_ops.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::bench;

struct Tree {
  fs::path root;
  int files = 0;
  Tree() {
    files = env_int("ORVANTA_BENCH_LIST_FILES", 100000);
    const int folders = std::max(1, env_int("ORVANTA_BENCH_LIST_FOLDERS", 1000));
    root = data_dir() / ("orvanta-listing-bench-" + std::to_string(files) + "-" + std::to_string(folders));
    keep = std::getenv("ORVANTA_BENCH_KEEP") != nullptr;
    if (keep && fs::exists(root / ".complete")) return;
    fs::remove_all(root);
    std::mt19937_64 rng(42);
    const char* kinds[] = {".jpg", ".JPG", ".png", ".heic", ".mp4", ".txt"};
    for (int i = 0; i < files; ++i) {
      const fs::path folder =
          root / ("album_" + std::to_string(i % folders / 100)) / ("day_" + std::to_string(i % folders));
      if (i < folders) fs::create_directories(folder);
      const fs::path p = folder / ("IMG_20230615_" + std::to_string(100000 + i) + kinds[rng() % 6]);
      std::ofstream(p, std::ios::binary) << std::string(rng() % 64, 'x');
    }
    std::ofstream(root / ".complete");  // the tree is whole (hidden: neither listed nor counted)
  }
  ~Tree() {
    if (keep) return;
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  bool keep = false;
};

Tree& tree() {
  static Tree t;
  return t;
}

// Calls a command as the shell does; answers the size of its answer (0 for an error).
std::size_t answer_size(const Registry& registry, const std::string& command, json args) {
  const Answer a = call(registry, command, std::move(args));
  return a.ok ? a.text.size() : 0;
}

void BM_FolderListing(benchmark::State& state) {
  auto& t = tree();
  const std::string root = t.root.string();
  Registry registry;
  register_folder_commands(registry);
  const int rounds = std::max(1, env_int("ORVANTA_BENCH_ROUNDS", 7));
  const double rss_before = max_rss_mib(RUSAGE_SELF);
  double rss_command = 0;
  std::vector<double> find, du, walk, command, stats_fn, stats_cmd;
  std::size_t listed = 0, answer_bytes = 0;
  for (auto _ : state) {
    // One untimed pass of each warms the caches alike; the command's goes first so that the
    // process's peak after it is the command's own (the walk alone also holds its records).
    run({"find", root, "-printf", "%p %s %T@\n"});
    (void)answer_size(registry, "scan_directory", json{{"path", root}});
    rss_command = max_rss_mib(RUSAGE_SELF);
    (void)file_ops::scan_files(root);
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      run({"find", root, "-printf", "%p %s %T@\n"});
      find.push_back(seconds_since(t0));

      t0 = Clock::now();
      listed = file_ops::scan_files(root).size();
      walk.push_back(seconds_since(t0));

      t0 = Clock::now();
      answer_bytes = answer_size(registry, "scan_directory", json{{"path", root}});
      command.push_back(seconds_since(t0));

      t0 = Clock::now();
      run({"du", "-s", root});
      du.push_back(seconds_since(t0));

      t0 = Clock::now();
      auto s = file_ops::directory_stats({root});
      stats_fn.push_back(seconds_since(t0));
      if (!s.ok()) state.SkipWithError(s.error.c_str());

      t0 = Clock::now();
      if (answer_size(registry, "get_directory_stats", json{{"paths", {root}}}) == 0)
        state.SkipWithError("stats failed");
      stats_cmd.push_back(seconds_since(t0));
      std::fprintf(stderr,
                   "round %d: find %.1f ms, walk %.1f ms, scan_directory %.1f ms, du %.1f ms, "
                   "directory_stats %.1f ms, get_directory_stats %.1f ms\n",
                   r + 1, find.back() * 1e3, walk.back() * 1e3, command.back() * 1e3, du.back() * 1e3,
                   stats_fn.back() * 1e3, stats_cmd.back() * 1e3);
    }
    state.SetIterationTime(median(command));
  }
  if (listed != static_cast<std::size_t>(t.files)) state.SkipWithError("the listing missed files");
  const double f = median(find), d = median(du);
  state.counters["files"] = static_cast<double>(listed);
  state.counters["find_ms"] = f * 1e3;
  state.counters["du_ms"] = d * 1e3;
  state.counters["walk_ms"] = median(walk) * 1e3;
  state.counters["scan_cmd_ms"] = median(command) * 1e3;
  state.counters["stats_ms"] = median(stats_fn) * 1e3;
  state.counters["stats_cmd_ms"] = median(stats_cmd) * 1e3;
  state.counters["walk_x_find"] = median(walk) / f;
  state.counters["scan_cmd_x_find"] = median(command) / f;
  state.counters["stats_x_find"] = median(stats_fn) / f;
  state.counters["stats_cmd_x_find"] = median(stats_cmd) / f;
  state.counters["stats_cmd_x_du"] = median(stats_cmd) / d;
  state.counters["answer_MiB"] = static_cast<double>(answer_bytes) / (1 << 20);
  state.counters["rss_before_MiB"] = rss_before;
  state.counters["rss_scan_cmd_MiB"] = rss_command;
  state.counters["peak_rss_MiB"] = max_rss_mib(RUSAGE_SELF);
}
BENCHMARK(BM_FolderListing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
