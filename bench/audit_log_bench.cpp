// The daily summary and the start-up purge over logs folders of 1,000 to 100,000 entries.
// Both list the whole folder on every call; the summary takes each dated file's size from
// its metadata, the purge decides dated files by name alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "audit_log/audit_log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvanta::audit_log;

constexpr int kDays = 365;

std::string day_name(int day) {
  // Days counted back from 2025-12-31; plain month lengths of 2025.
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int doy = 364 - (day % kDays);
  int m = 0;
  while (doy >= month_days[m]) doy -= month_days[m++];
  char buf[16];
  std::snprintf(buf, sizeof buf, "2025-%02d-%02d", m + 1, doy + 1);
  return buf;
}

// A logs folder with `n` entries spread over a year, made once per size.
class Folder {
 public:
  explicit Folder(int n) {
    for (int i = 0; i < n; ++i) add(i);
    std::ofstream(path_ / "settings.json") << "{\"retention_days\":30}";
  }
  const fs::path& path() const { return path_; }

  // Entry i lives on day i % 365 (day 0 is 2025-12-31).
  void add(int i) {
    const std::string date = day_name(i);
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", static_cast<unsigned>(i), static_cast<unsigned>(i));
    LogEntry e{id, date + " 12:00:00.000", "整理文件: 源目录 /home/user/Pictures, 共 120 个文件", 1048576};
    std::ofstream(path_ / (date + "-" + id + ".json"), std::ios::binary) << *serialize_log_entry(e).value << '\n';
  }

 private:
  orvanta::testing::TempDir dir_;
  const fs::path path_ = dir_.path();
};

Folder& folder(int n) {
  static std::map<int, std::unique_ptr<Folder>> made;
  auto& f = made[n];
  if (!f) f = std::make_unique<Folder>(n);
  return *f;
}

// 2026-01-01 12:00 UTC with the process's time zone.
LogEnv fixed_env() {
  LogEnv env = system_log_env();
  env.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767268800)); };
  return env;
}

void BM_QueryDailySummary(benchmark::State& state) {
  Folder& f = folder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto rows = summarize_days(f.path());
    if (!rows.ok() || rows.value->size() != static_cast<std::size_t>(std::min<int64_t>(state.range(0), kDays))) {
      state.SkipWithError("unexpected summary");
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryDailySummary)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

// The usual start-up: retention 400 days, nothing is old enough to go.
void BM_StartupPurgeKeepsAll(benchmark::State& state) {
  Folder& f = folder(static_cast<int>(state.range(0)));
  const LogEnv env = fixed_env();
  for (auto _ : state) {
    auto s = purge_expired_logs(f.path(), 400, env);
    if (!s.ok()) state.SkipWithError(s.error.c_str());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartupPurgeKeepsAll)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Retention 30 days: the entries of the 335 older days (about 92 %) go; they are put back,
// untimed, before each run.
void BM_StartupPurgeRemoves(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Folder& f = folder(n);
  const LogEnv env = fixed_env();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i) {
      if (i % kDays >= 31) f.add(i);
    }
    state.ResumeTiming();
    auto s = purge_expired_logs(f.path(), 30, env);
    if (!s.ok()) state.SkipWithError(s.error.c_str());
  }
  for (int i = 0; i < n; ++i) {  // leave the folder whole for the other benchmarks
    if (i % kDays >= 31) f.add(i);
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StartupPurgeRemoves)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Complexity();

}  // namespace
