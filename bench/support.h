#pragma once
// What the benchmarks share: their settings from the environment, timing and medians, peer
// programs started and waited for, memory figures of this process, commands called through the
// registry as the window calls them, and the generated photos.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "commands/registry.h"
#include "support/camera_jpeg.h"
#include "support/recording.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvanta::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Answer;
using testing::read_bytes;

// The sample photos of the goexif package (tools/setup installs it).
inline const fs::path kSamples = "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif";

// ---- settings ----

inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}
inline long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::atol(v) : fallback;
}
// Where a benchmark puts its files: ORVANTA_BENCH_DIR, else `fallback`.
inline fs::path data_dir(const fs::path& fallback) {
  const char* dir = std::getenv("ORVANTA_BENCH_DIR");
  return dir ? fs::path(dir) : fallback;
}
inline fs::path data_dir() { return data_dir(fs::temp_directory_path()); }

// ---- timing ----

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// ---- peer programs ----

// Starts a program with its standard error thrown away and its standard output written to the
// file `out` (thrown away unless named); `extra_env` entries ("NAME=value") are added to this
// process's environment for it. Its process id, 0 when it did not start.
inline pid_t start(const std::vector<std::string>& argv, const char* out = "/dev/null",
                   const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (!extra_env.empty()) {
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.empty() ? environ : env.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}
// Waits for a started program; its exit status, -1 when it did not start or did not exit.
inline int wait_for(pid_t pid) {
  int st = -1;
  if (pid > 0) ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
// Runs a program with its output thrown away; its exit status.
inline int run(const std::vector<std::string>& argv) { return wait_for(start(argv)); }

// ---- memory ----

// The highest resident size in MiB of this process (RUSAGE_SELF) or of the largest of its
// waited-for children (RUSAGE_CHILDREN).
inline double max_rss_mib(int who) {
  struct rusage ru {};
  ::getrusage(who, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}
// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline double status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(f, line)) {
    if (line.rfind(want, 0) == 0) return std::atof(line.c_str() + want.size());
  }
  return 0;
}
inline double status_mib(const char* key) { return status_kib(key) / 1024.0; }
// Starts a new peak (VmHWM) at the current resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- commands ----

// Waits, however long it takes, for the one answer of a call, and hands it over (once).
class Sink : public ReplySink {
 public:
  void answer(bool ok, std::string json_text) override {
    std::lock_guard lock(mu_);
    answer_ = {ok, std::move(json_text)};
    done_ = true;
    cv_.notify_all();
  }
  Answer wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
    return std::move(answer_);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Answer answer_;
};

// Calls a command as the shell does; its answer is waited for through the sink.
inline std::shared_ptr<Sink> send(const Registry& registry, const std::string& command, json args) {
  auto sink = std::make_shared<Sink>();
  dispatch(registry, Request{command, std::move(args), false, Reply(sink)});
  return sink;
}
inline Answer call(const Registry& registry, const std::string& command, json args) {
  return send(registry, command, std::move(args))->wait();
}
// Calls a batch command; true when it was answered and every file succeeded.
inline bool call_batch(const Registry& registry, const std::string& command, json args) {
  const Answer a = call(registry, command, std::move(args));
  return a.ok && a.text.find("\"success\":false") == std::string::npos;
}

// ---- photos ----

// The headers (everything up to and including the SOS segment) of complete sample photos.
inline std::vector<std::string> sample_headers() {
  std::vector<std::string> out;
  for (const char* name : {"sample1.jpg", "samples/has-lens-info.jpg", "samples/geodegrees_as_string.jpg",
                           "samples/f1-exif.jpg", "samples/f6-exif.jpg"}) {
    const std::string d = read_bytes(kSamples / name);
    auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(d[i])); };
    std::size_t i = 2;
    while (i + 4 <= d.size() && byte(i) == 0xFF && byte(i + 1) != 0xDA) i += 2 + ((byte(i + 2) << 8) | byte(i + 3));
    if (i + 4 > d.size()) continue;
    out.push_back(d.substr(0, i + 2 + ((byte(i + 2) << 8) | byte(i + 3))));
  }
  return out;
}

// Photos of 3 to 8 MB: the sample headers in turn, each padded with scan bytes to a random size.
struct PaddedPhotos {
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
};
// Writes `n` of them into `dir` as IMG_20230615_<100000 + i>.jpg (the same bytes in every run).
inline PaddedPhotos write_padded_photos(const fs::path& dir, int n) {
  PaddedPhotos out;
  fs::create_directories(dir);
  const auto headers = sample_headers();
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::size_t> size(3u << 20, 8u << 20);
  for (int i = 0; i < n && !headers.empty(); ++i) {
    std::string d = headers[static_cast<std::size_t>(i) % headers.size()];
    const std::size_t target = size(rng);
    d.reserve(target + 8);
    while (d.size() < target) {
      const auto r = rng();
      for (int b = 0; b < 8; ++b) {
        const auto c = static_cast<unsigned char>(r >> (8 * b));
        d += static_cast<char>(c == 0xFF ? 0xFE : c);
      }
    }
    d += "\xFF\xD9";
    const fs::path p = dir / ("IMG_20230615_" + std::to_string(100000 + i) + ".jpg");
    std::ofstream(p, std::ios::binary).write(d.data(), static_cast<std::streamsize>(d.size()));
    out.paths.push_back(p.string());
    out.bytes += d.size();
  }
  return out;
}

// A camera-like photo (testing::camera_jpeg) at `path`, unless a whole one is there from an
// earlier run: it is written beside it first and renamed, so a stopped run leaves no half photo.
inline void keep_camera_jpeg(const std::string& path, int w, int h, unsigned seed) {
  if (fs::exists(path)) return;
  const auto bytes = testing::camera_jpeg(w, h, seed);
  const std::string part = path + ".part";
  std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  fs::rename(part, path);
}

}  // namespace orvanta::bench
