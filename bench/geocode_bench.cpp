// Reverse geocoder: time to ready (read, check, parse, build the trees) and look-ups.
//   build/release/geocode_bench
// The "Shipped" cases use the table beside the executable (skipped without one); the
// "Synthetic" cases generate GeoNames-format rows over China: one district per five rows, the
// rest populated places.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <random>

#include "support.h"

#include "geocode/geocode.h"
#include "geocode/loader.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace {

using namespace orvanta::geocode;
namespace fs = std::filesystem;

std::string synthetic_table(std::size_t rows) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> lat(18.0, 53.0), lon(73.0, 135.0);
  std::string out;
  out.reserve(rows * 160);
  for (std::size_t i = 0; i < rows; ++i) {
    const bool district = i % 5 == 0;
    const unsigned a1 = 11 + static_cast<unsigned>(i % 54);
    const unsigned a2 = a1 * 100 + static_cast<unsigned>((i / 54) % 20);
    out += fmt::format(
        "{}\tPlace {}\tPlace {}\tPlace "
        "{},地{}{}\t{:.5f}\t{:.5f}\t{}\t{}\tCN\t\t{}\t{}\t{}\t\t1000\t\t50\tAsia/Shanghai\t2023-01-01\n",
        1000000 + i, i, i, i, i, district ? "区" : "镇", lat(rng), lon(rng), district ? "A" : "P",
        district ? "ADM3" : "PPL", a1, district ? std::to_string(a2) : "",
        district ? std::to_string(a2 * 100 + i % 100) : "");
  }
  return out;
}

std::string shipped_text() {
  auto exe = orvanta::platform::executable_path();
  if (!exe) return {};
  return orvanta::bench::read_bytes(exe->parent_path() / "geodata" / "CN.txt");
}

const std::string& table_text(std::size_t rows) {
  static std::map<std::size_t, std::string> cache;
  auto it = cache.find(rows);
  if (it == cache.end()) it = cache.emplace(rows, rows == 0 ? shipped_text() : synthetic_table(rows)).first;
  return it->second;
}

void add_peak_memory(benchmark::State& state) {
  state.counters["peak_rss_MiB"] = orvanta::bench::max_rss_mib(RUSAGE_SELF);
}

// Everything the loader does after reading the file: UTF-8 check, line count, parse, trees.
void BM_TimeToReady(benchmark::State& state) {
  const std::string& text = table_text(static_cast<std::size_t>(state.range(0)));
  if (text.empty()) {
    state.SkipWithError("no place table beside the executable");
    return;
  }
  for (auto _ : state) {
    bool ok = orvanta::utf8::is_valid(text);
    std::size_t lines = count_lines(text);
    auto g = parse_geodata(text);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(count_lines(text));
  add_peak_memory(state);
}

void BM_ReverseGeocode(benchmark::State& state) {
  const std::string& text = table_text(static_cast<std::size_t>(state.range(0)));
  if (text.empty()) {
    state.SkipWithError("no place table beside the executable");
    return;
  }
  static std::map<std::size_t, Geocoder> loaded;
  auto it = loaded.find(static_cast<std::size_t>(state.range(0)));
  if (it == loaded.end()) it = loaded.emplace(state.range(0), std::move(*parse_geodata(text))).first;
  const Geocoder& g = it->second;

  // range(1) 0: points spread evenly over China's bounding box (deserts, sea and steppe far
  // from any record included); 1: points within about 2 km of a place, as photos usually are.
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> lat(18.0, 53.0), lon(73.0, 135.0), jitter(-0.02, 0.02);
  std::vector<std::pair<double, double>> points(4096);
  const auto& records = g.places->records;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (state.range(1) == 0) {
      points[k] = {lat(rng), lon(rng)};
    } else {
      const GeoRecord& r = records[(k * 7919) % records.size()];
      points[k] = {std::asin(r.z) * 57.29577951308232 + jitter(rng),
                   std::atan2(r.y, r.x) * 57.29577951308232 + jitter(rng)};
    }
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [la, lo] = points[i++ & 4095];
    GeoLocation loc = reverse_geocode(g, la, lo);
    benchmark::DoNotOptimize(loc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  add_peak_memory(state);
}

// 0 = the shipped table; otherwise the number of synthetic rows.
BENCHMARK(BM_TimeToReady)->Name("TimeToReady/Shipped")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeToReady)
    ->Name("TimeToReady/Synthetic")
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ReverseGeocode)->Name("ReverseGeocode/Shipped")->ArgNames({"rows", "near"})->Args({0, 0})->Args({0, 1});
BENCHMARK(BM_ReverseGeocode)
    ->Name("ReverseGeocode/Synthetic")
    ->ArgNames({"rows", "near"})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1});

}  // namespace
