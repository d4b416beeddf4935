// Duplicate-finder benchmarks against the well-known tools, side by side in one run on the same
// generated tree, warm cache and cold cache (pages evicted with vmtouch -e before each run):
//   - find_duplicates exact mode in this process, against jdupes -r -q, rmlint (duplicates
//     only, MD5) and fdupes -r; the sets of groups each finds are compared (they must agree);
//   - find_duplicates similar mode on 12-MP JPEGs against findimagedupes, in images per second.
// Reported per tool: wall time, bytes read from the device (cold) and the peak resident memory;
// ratios to jdupes (goal: at most 0.8 warm, 0.6 cold) and to findimagedupes (goal: 10 times its
// images per second). A peer that is not installed is named and left out.
// The tree: about 1,000 groups of two or three copies, a third of them with a same-size decoy
// that shares head and tail with its group, and unique files of a long-tailed size mix
// (most below 64 KiB); no empty files, hidden names or hard links (the peers count those
// differently).
//   ORVANTA_BENCH_DUP_FILES   files of the tree (default 20000)
//   ORVANTA_BENCH_DUP_MIB     its size in MiB (default 10240)
//   ORVANTA_BENCH_SIM_PHOTOS  12-MP JPEGs of the similar-mode run (default 2000)
//   ORVANTA_BENCH_DIR         where to put the data (default the temporary folder); kept and
//                             reused by later runs of the same size
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "support.h"

#include "duplicates/scan.h"
#include "support/jpeg_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta;
using namespace orvanta::bench;
using Groups = std::set<std::vector<std::string>>;

bool installed(const std::string& tool) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
    if (fs::exists(std::string(dir) + tool)) return true;
  }
  return false;
}

// A child run: wall time, its peak memory and the bytes it read from the device.
struct Run {
  double seconds = 0;
  long peak_kib = 0;
  std::uint64_t read_bytes = 0;
  std::string out;
  int status = -1;
};
Run run_tool(const std::vector<std::string>& argv, bool capture = true) {
  Run r;
  const fs::path out = data_dir() / "orvanta-dup-bench.out";
  const auto t0 = Clock::now();
  const pid_t pid = start(argv, capture ? out.c_str() : "/dev/null");
  if (pid <= 0) return r;
  int st = 0;
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  r.seconds = seconds_since(t0);
  r.peak_kib = ru.ru_maxrss;
  r.read_bytes = static_cast<std::uint64_t>(ru.ru_inblock) * 512;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (capture) r.out = read_bytes(out);
  return r;
}

void evict(const fs::path& dir) { (void)run({"vmtouch", "-q", "-e", dir.string()}); }

std::uint64_t proc_io(const char* key) {
  std::ifstream in("/proc/self/io");
  std::string k;
  std::uint64_t v = 0;
  while (in >> k >> v) {
    if (k == key) return v;
  }
  return 0;
}

// Our own scan in this process, measured like a child.
Run run_ours(const fs::path& dir, const char* mode, Groups* groups) {
  Run r;
  reset_peak();
  const std::uint64_t before = proc_io("read_bytes:");
  CancelToken token("duplicate");
  const auto t0 = Clock::now();
  auto result = duplicates::find_duplicates(token, {dir.string()}, mode);
  r.seconds = seconds_since(t0);
  r.read_bytes = proc_io("read_bytes:") - before;
  r.peak_kib = static_cast<long>(status_kib("VmHWM"));
  r.status = result.ok() ? 0 : 1;
  if (groups && result.ok()) {
    for (const auto& g : result.value->duplicate_groups) {
      std::vector<std::string> paths;
      for (const auto& f : g.files) paths.push_back(f.path);
      std::sort(paths.begin(), paths.end());
      groups->insert(paths);
    }
  }
  return r;
}

// jdupes and fdupes: groups of paths, one per line, separated by an empty line.
Groups blank_line_groups(const std::string& text) {
  Groups out;
  std::vector<std::string> cur;
  std::istringstream in(text);
  std::string line;
  auto close = [&] {
    if (cur.size() >= 2) {
      std::sort(cur.begin(), cur.end());
      out.insert(cur);
    }
    cur.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      close();
    } else {
      cur.push_back(line);
    }
  }
  close();
  return out;
}
Groups rmlint_groups(const fs::path& json_file) {
  std::ifstream in(json_file);
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  std::map<std::string, std::vector<std::string>> by_sum;
  if (j.is_array()) {
    for (const auto& e : j) {
      if (e.is_object() && e.value("type", "") == "duplicate_file") {
        by_sum[e.value("checksum", "")].push_back(e.value("path", ""));
      }
    }
  }
  Groups out;
  for (auto& [sum, paths] : by_sum) {
    std::sort(paths.begin(), paths.end());
    if (paths.size() >= 2) out.insert(paths);
  }
  return out;
}

void fill(std::string& buf, std::size_t n, std::uint64_t seed) {
  buf.resize(n);
  std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    std::memcpy(&buf[i], &s, std::min<std::size_t>(8, n - i));
  }
}
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The tree of the exact-mode runs, made once per size and kept.
fs::path make_tree(long files, long mib) {
  const fs::path dir = data_dir() / fmt::format("orvanta-dup-bench-{}-{}", files, mib);
  if (fs::exists(dir / "complete")) return dir;
  fs::remove_all(dir);
  std::mt19937_64 rng(42);
  const long groups = std::min(1000L, files / 10);
  // A long tail: 70 % of the files below 64 KiB, the rest sharing what is left of the size.
  const long big = std::max(1L, files * 3 / 10);
  const double big_mean = std::max(65536.0, (double(mib) * 1048576.0 - double(files - big) * 20000.0) / double(big));
  std::exponential_distribution<double> big_size(1.0 / big_mean);
  std::uniform_int_distribution<long> small_size(100, 65536);
  std::string buf;
  long written = 0;
  for (long i = 0; i < files;) {
    const bool large = (i % 10) < 3;
    const auto size = static_cast<std::size_t>(large ? std::max(65537.0, big_size(rng)) : double(small_size(rng)));
    fill(buf, size, static_cast<std::uint64_t>(i) + 1);
    const fs::path sub = dir / fmt::format("d{:03}", i % 200) / fmt::format("e{:02}", (i / 200) % 20);
    if (i / 3 < groups && i % 3 == 0) {
      // A group: the original, one or two copies elsewhere, and for every third a decoy.
      const int copies = 1 + (i / 3) % 2;
      write_file(sub / fmt::format("orig{}.bin", i), buf);
      for (int k = 0; k < copies; ++k) write_file(dir / fmt::format("copies{}", k) / fmt::format("copy{}.bin", i), buf);
      written += 1 + copies;
      if ((i / 3) % 3 == 0 && size > 3 * 8192) {
        std::string decoy = buf;
        for (std::size_t b = 8192; b < size - 8192; b += 4096) decoy[b] = static_cast<char>(~decoy[b]);
        write_file(dir / "decoys" / fmt::format("decoy{}.bin", i), decoy);
        ++written;
      }
      i += 3;
    } else {
      write_file(sub / fmt::format("f{}.bin", i), buf);
      ++written;
      ++i;
    }
  }
  std::ofstream(dir / "complete") << written;
  return dir;
}

// A camera-like 12-MP photo (smooth shapes, texture, noise), or the same scene re-encoded.
std::string camera_jpeg(int w, int h, unsigned scene, int quality) {
  std::mt19937 rng(scene * 7 + static_cast<unsigned>(quality));
  const double fx = 0.0007 + (scene % 13) * 0.0003, fy = 0.0009 + (scene % 11) * 0.0004;
  const double px = scene * 0.37, py = scene * 0.11;
  return testing::encode_jpeg(w, h, 3, quality, [&](int y, unsigned char* row) {
    for (int x = 0; x < w; ++x) {
      const double base = 128 + 100 * std::sin(x * fx + px) * std::cos(y * fy + py);
      for (int k = 0; k < 3; ++k) {
        const int v = static_cast<int>(base) + k * 15 + static_cast<int>(rng() % 16) - 8;
        row[std::size_t(x) * 3 + k] = static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
    }
  });
}

fs::path make_photos(long n) {
  const fs::path dir = data_dir() / fmt::format("orvanta-sim-bench-{}", n);
  if (fs::exists(dir / "complete")) return dir;
  fs::create_directories(dir);
  // Every fifth photo is the previous scene saved again at another quality: an alike pair.
  tbb::parallel_for(0L, n, [&](long i) {
    const fs::path p = dir / fmt::format("IMG_{:05}.jpg", i);
    if (fs::exists(p)) return;
    const bool twin = i % 5 == 4;
    const auto scene = static_cast<unsigned>(twin ? i - 1 : i);
    write_file(p, camera_jpeg(4000, 3000, scene, twin ? 80 : 92));
  });
  std::ofstream(dir / "complete") << n;
  return dir;
}

void report(benchmark::State& state, const char* name, const Run& r) {
  std::fprintf(stderr, "  %-16s %8.2f s  peak %7.1f MiB  read %9.1f MiB%s\n", name, r.seconds, r.peak_kib / 1024.0,
               r.read_bytes / 1048576.0, r.status == 0 ? "" : "  (failed)");
  (void)state;
}

void BM_ExactModeAgainstPeers(benchmark::State& state) {
  const long files = env_long("ORVANTA_BENCH_DUP_FILES", 20000);
  const long mib = env_long("ORVANTA_BENCH_DUP_MIB", 10240);
  const fs::path dir = make_tree(files, mib);
  const fs::path rmlint_json = data_dir() / "orvanta-dup-bench-rmlint.json";
  const bool have_vmtouch = installed("vmtouch");
  struct Peer {
    const char* name;
    std::vector<std::string> argv;
  };
  std::vector<Peer> peers;
  std::vector<std::string> missing;
  if (installed("jdupes")) {
    peers.push_back({"jdupes", {"jdupes", "-r", "-q", dir.string()}});
  } else {
    missing.emplace_back("jdupes");
  }
  if (installed("rmlint")) {
    peers.push_back(
        {"rmlint", {"rmlint", "-T", "df", "--algorithm=md5", "-o", "json:" + rmlint_json.string(), dir.string()}});
  } else {
    missing.emplace_back("rmlint");
  }
  if (installed("fdupes")) {
    peers.push_back({"fdupes", {"fdupes", "-r", "-q", dir.string()}});
  } else {
    missing.emplace_back("fdupes");
  }
  for (auto _ : state) {
    std::fprintf(stderr, "exact mode, %ld files, %ld MiB in %s\n", files, mib, dir.c_str());
    for (const auto& m : missing) std::fprintf(stderr, "  %s is not installed: left out\n", m.c_str());
    std::map<std::string, Run> warm, cold;
    Groups ours;
    (void)run_ours(dir, "md5", nullptr);  // warms the cache
    warm["orvanta"] = run_ours(dir, "md5", &ours);
    std::map<std::string, Groups> theirs;
    for (const auto& p : peers) {
      (void)run_tool(p.argv, false);
      warm[p.name] = run_tool(p.argv);
      theirs[p.name] =
          std::string(p.name) == "rmlint" ? rmlint_groups(rmlint_json) : blank_line_groups(warm[p.name].out);
    }
    if (have_vmtouch) {
      evict(dir);
      cold["orvanta"] = run_ours(dir, "md5", nullptr);
      for (const auto& p : peers) {
        evict(dir);
        cold[p.name] = run_tool(p.argv, false);
      }
    } else {
      std::fprintf(stderr, "  vmtouch is not installed: no cold-cache runs\n");
    }
    std::fprintf(stderr, " warm cache:\n");
    for (const auto& [name, r] : warm) report(state, name.c_str(), r);
    if (!cold.empty()) std::fprintf(stderr, " cold cache:\n");
    for (const auto& [name, r] : cold) report(state, name.c_str(), r);
    std::fprintf(stderr, " groups: orvanta %zu", ours.size());
    for (const auto& [name, g] : theirs) {
      std::fprintf(stderr, ", %s %zu (%s)", name.c_str(), g.size(), g == ours ? "the same" : "DIFFERENT");
      if (g != ours) state.SkipWithError(fmt::format("{} found other groups", name).c_str());
    }
    std::fprintf(stderr, "\n");
    state.counters["groups"] = double(ours.size());
    state.counters["warm_s"] = warm["orvanta"].seconds;
    state.counters["peak_MiB"] = warm["orvanta"].peak_kib / 1024.0;
    if (warm.count("jdupes")) {
      state.counters["warm_x_jdupes"] = warm["orvanta"].seconds / warm["jdupes"].seconds;
      std::fprintf(stderr, " ratio to jdupes: warm %.2f (goal <= 0.8)", state.counters["warm_x_jdupes"].value);
      if (cold.count("jdupes")) {
        state.counters["cold_x_jdupes"] = cold["orvanta"].seconds / cold["jdupes"].seconds;
        std::fprintf(stderr, ", cold %.2f (goal <= 0.6)", state.counters["cold_x_jdupes"].value);
      }
      std::fprintf(stderr, "\n");
    }
  }
}
BENCHMARK(BM_ExactModeAgainstPeers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SimilarModeAgainstFindimagedupes(benchmark::State& state) {
  const long n = env_long("ORVANTA_BENCH_SIM_PHOTOS", 2000);
  const fs::path dir = make_photos(n);
  for (auto _ : state) {
    std::fprintf(stderr, "similar mode, %ld 12-MP JPEGs in %s\n", n, dir.c_str());
    (void)run_ours(dir, "similar", nullptr);
    Groups ours;
    const Run r = run_ours(dir, "similar", &ours);
    report(state, "orvanta", r);
    const double our_rate = double(n) / r.seconds;
    std::fprintf(stderr, "  orvanta: %.1f images/s, %zu groups\n", our_rate, ours.size());
    state.counters["images_per_s"] = our_rate;
    state.counters["peak_MiB"] = r.peak_kib / 1024.0;
    if (!installed("findimagedupes")) {
      std::fprintf(stderr, "  findimagedupes is not installed: left out\n");
      continue;
    }
    const Run f = run_tool({"findimagedupes", "-R", "-q", dir.string()});
    report(state, "findimagedupes", f);
    const double their_rate = double(n) / f.seconds;
    state.counters["x_findimagedupes"] = our_rate / their_rate;
    std::fprintf(stderr, "  findimagedupes: %.1f images/s; ratio %.1f (goal >= 10)\n", their_rate,
                 our_rate / their_rate);
  }
}
BENCHMARK(BM_SimilarModeAgainstFindimagedupes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
