// Photo batches against what the same machine does with the same files, side by side in one run.
//
// Generates JPEGs of 3-8 MB (real headers of the goexif samples padded with scan bytes) on disk
// and, interleaved in every round, times:
//   - the copy floor: `cp` in as many processes as there are cores, each copying its share into
//     an output folder, then `sync` (a copy is only done once it is on disk);
//   - exiftool in as many processes, writing the two date tags into copies (`-fast`), then `sync`;
//   - fix_date_taken_async, write_gps_async and strip_exif_async called through the command
//     registry as the window calls them (their answer already means "on disk").
// Reported: the medians, the ratios of each command to the two peers (time over time for the
// copy floor, throughput over throughput for exiftool), and the process's resident memory
// before the first batch, its highest peak during one and the most left after one.
//   ORVANTA_BENCH_FILES   number of files (default 2000)
//   ORVANTA_BENCH_ROUNDS  rounds (default 3)
//   ORVANTA_BENCH_JOBS    processes per peer (default the number of logical processors)
//   ORVANTA_BENCH_DIR     where to generate them (default /var/tmp; a RAM disk makes `sync` free)
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "support.h"

#include "commands/metadata_cmd.h"
#include "commands/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::bench;

// Runs one command line per share of the files at once; true when all succeeded.
bool run_parallel(const std::vector<std::vector<std::string>>& commands) {
  std::vector<pid_t> pids;
  for (const auto& c : commands) pids.push_back(start(c));
  bool ok = true;
  for (pid_t p : pids) ok = wait_for(p) == 0 && ok;
  return ok;
}

struct PhotoSet {
  fs::path root, src;
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;

  PhotoSet() {
    const int n = std::max(1, env_int("ORVANTA_BENCH_FILES", 2000));
    root = data_dir("/var/tmp") / "orvanta-photo-batch-bench";
    fs::remove_all(root);
    src = root / "src";
    auto made = write_padded_photos(src, n);
    paths = std::move(made.paths);
    bytes = made.bytes;
    run({"sync"});
  }
  ~PhotoSet() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The files split into `jobs` shares of consecutive files.
std::vector<std::vector<std::string>> shares(const std::vector<std::string>& paths, int jobs) {
  std::vector<std::vector<std::string>> out(static_cast<std::size_t>(jobs));
  const std::size_t per = (paths.size() + static_cast<std::size_t>(jobs) - 1) / static_cast<std::size_t>(jobs);
  for (std::size_t i = 0; i < paths.size(); ++i) out[i / per].push_back(paths[i]);
  std::erase_if(out, [](const auto& s) { return s.empty(); });
  return out;
}

// What the allocator holds, in MiB: in use by the program, and freed but kept for reuse.
std::pair<double, double> heap_mib() {
  const struct mallinfo2 m = ::mallinfo2();
  return {static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20), static_cast<double>(m.fordblks) / (1 << 20)};
}

void BM_PhotoBatchesVsPeers(benchmark::State& state) {
  static PhotoSet set;
  const int rounds = std::max(1, env_int("ORVANTA_BENCH_ROUNDS", 3));
  const int jobs = std::max(1, env_int("ORVANTA_BENCH_JOBS", static_cast<int>(std::thread::hardware_concurrency())));
  const bool have_exiftool = run({"exiftool", "-ver"}) == 0;
  Registry registry;
  register_metadata_commands(registry);
  const fs::path out = set.root / "out";
  const auto parts = shares(set.paths, jobs);

  auto fresh = [&] {
    fs::remove_all(out);
    fs::create_directories(out);
    run({"sync"});
  };
  auto peer = [&](std::vector<std::vector<std::string>> commands) {
    fresh();
    const auto t0 = Clock::now();
    const bool ok = run_parallel(commands) && run({"sync"}) == 0;
    const double s = seconds_since(t0);
    if (!ok) state.SkipWithError("a peer failed");
    return s;
  };
  std::vector<std::vector<std::string>> cp_cmds, exiftool_cmds;
  for (const auto& share : parts) {
    std::vector<std::string> c = {"cp", "-t", out.string()};
    c.insert(c.end(), share.begin(), share.end());
    cp_cmds.push_back(std::move(c));
    std::vector<std::string> e = {"exiftool",
                                  "-q",
                                  "-q",
                                  "-fast",
                                  "-DateTimeOriginal=2023:06:15 14:30:22",
                                  "-CreateDate=2023:06:15 14:30:22",
                                  "-o",
                                  out.string() + "/"};
    e.insert(e.end(), share.begin(), share.end());
    exiftool_cmds.push_back(std::move(e));
  }
  struct Command {
    const char* label;
    const char* name;
    json args;
    std::vector<double> seconds;
  };
  std::vector<Command> commands = {
      {"fix_date", "fix_date_taken_async", json{{"dateSource", "filename"}}, {}},
      {"write_gps", "write_gps_async", json{{"latitude", 28.682}, {"longitude", 115.8579}}, {}},
      {"strip",
       "strip_exif_async",
       json{{"options", {{"exif", false}, {"gps", true}, {"camera", true}, {"xmp", true}, {"photoshop", true}}}},
       {}},
  };
  for (auto& c : commands) {
    c.args["paths"] = set.paths;
    c.args["targetDir"] = out.string();
  }

  std::vector<double> cp, exiftool;
  const double rss_idle = status_mib("VmRSS");  // before the first batch
  double rss_peak = 0, rss_after = 0, heap_used_after = 0, heap_kept_after = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      // The contenders take turns going first, so none always follows the same one.
      const int contenders = 2 + static_cast<int>(commands.size());
      for (int k = 0; k < contenders; ++k) {
        const int who = (k + r) % contenders;
        if (who == 0) {
          cp.push_back(peer(cp_cmds));
        } else if (who == 1) {
          if (have_exiftool) exiftool.push_back(peer(exiftool_cmds));
        } else {
          auto& c = commands[static_cast<std::size_t>(who - 2)];
          fresh();
          reset_peak();
          const auto t0 = Clock::now();
          if (!call_batch(registry, c.name, c.args)) state.SkipWithError("a file failed");
          c.seconds.push_back(seconds_since(t0));
          rss_peak = std::max(rss_peak, status_mib("VmHWM"));
          rss_after = std::max(rss_after, status_mib("VmRSS"));
          const auto [used, kept] = heap_mib();
          heap_used_after = std::max(heap_used_after, used);
          heap_kept_after = std::max(heap_kept_after, kept);
        }
      }
      std::fprintf(stderr, "round %d: cp x%d + sync %.2f s, exiftool x%d + sync %.2f s", r + 1, jobs, cp.back(), jobs,
                   have_exiftool ? exiftool.back() : 0.0);
      for (const auto& c : commands) std::fprintf(stderr, ", %s %.2f s", c.label, c.seconds.back());
      std::fprintf(stderr, "\n");
    }
    state.SetIterationTime(median(commands[0].seconds));
  }
  fs::remove_all(out);
  const double files = static_cast<double>(set.paths.size());
  const double cp_s = median(cp), ex_s = median(exiftool);
  state.counters["files"] = files;
  state.counters["MiB"] = static_cast<double>(set.bytes) / (1 << 20);
  state.counters["cp_files_per_s"] = files / cp_s;
  if (have_exiftool) state.counters["exiftool_files_per_s"] = files / ex_s;
  for (const auto& c : commands) {
    const double s = median(c.seconds);
    state.counters[std::string(c.label) + "_files_per_s"] = files / s;
    state.counters[std::string(c.label) + "_time_x_cp"] = s / cp_s;
    if (have_exiftool) state.counters[std::string(c.label) + "_speed_x_exiftool"] = ex_s / s;
  }
  state.counters["rss_idle_MiB"] = rss_idle;
  state.counters["rss_peak_MiB"] = rss_peak;
  state.counters["rss_after_MiB"] = rss_after;
  // The part of rss_after that is the allocator's: still in use, and freed but not given back.
  state.counters["heap_used_after_MiB"] = heap_used_after;
  state.counters["heap_kept_after_MiB"] = heap_kept_after;
}
BENCHMARK(BM_PhotoBatchesVsPeers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
