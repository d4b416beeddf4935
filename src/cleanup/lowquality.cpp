/*
 * Scans folders for low-quality images and passes deletions on to the shared removal job. The scan
 * counts the supported images in a first walk, then collects them in batches in a second. Each
 * batch is judged in parallel, and its outcomes are then handled one by one in walk order on the
 * job's own thread. That thread alone touches the result, the set of seen files and the events, so
 * they need no lock. A completed scan stores the state of its hits under kScanRecord, which the
 * deletion names again.
 */
#include "cleanup/lowquality.h"

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "duplicates/image_hash.h"
#include "duplicates/walk.h"
#include "image_util/image_util.h"
#include "metadata/exif_summary.h"
#include "tasks/events.h"
#include "tasks/progress.h"
#include "util/log.h"
#include "util/numbers.h"

namespace orvanta::cleanup {
namespace {

constexpr const char* kLogTarget = "orvanta::cleanup";

// Images measured together on the pool before their turn comes in walk order.
constexpr std::size_t kBatch = 32;

// Width divided by height, so values above 1 are landscape and those below 1 portrait.
constexpr double kScreenRatios[] = {1.7777777777777777, 1.6, 2.3333333333333335, 0.5625, 0.47368421052631576,
                                    0.42857142857142855};
// An absolute distance, not a percentage, and exclusive. A 1080 x 2400 image has ratio 0.45, which
// is 0.024 from 0.4737, and matches; 1500 x 1000 has 1.5, which is 0.1 from 1.6, and does not.
constexpr double kRatioTolerance = 0.05;
constexpr std::uint64_t kScreenshotMin = 100000;    // exclusive
constexpr std::uint64_t kScreenshotMax = 20000000;  // exclusive

// One walked image and what judge found out about it. During a batch each pool task writes only
// its own element, which is why the outcome is kept here and not in a shared list.
struct Candidate {
  std::string path;
  std::string name;
  bool readable = false;  // header and length read
  struct stat st {};
  std::optional<LowQualityImage> hit;
};

// Looks at one image: the header and length first, then the cheap tests, the decode last.
void judge(Candidate& c, const DetectTypes& t, const ScanSettings& s) {
  // Such an entry had no exact path. It stays unreadable, yet still takes its turn in the progress
  // count.
  if (c.path.empty()) return;
  auto size = image_util::read_image_size(c.path);
  if (!size.ok()) return;
  if (::stat(c.path.c_str(), &c.st) != 0) return;
  c.readable = true;
  const std::uint32_t w = size.value->width, h = size.value->height;
  const auto length = static_cast<std::uint64_t>(c.st.st_size);
  // Used as "return hit(...)", so the first matching test ends the judging and an image has one
  // reason: with a minimum of 400, a blurred 300 x 200 image is reported as small and is not
  // decoded.
  auto hit = [&](const char* reason, double variance) {
    c.hit = LowQualityImage{c.path, c.name, length, variance, reason};
  };
  // One short side is enough: 2000 x 300 is small when the minimum is 400.
  if (t.small && (w < s.min_dimension || h < s.min_dimension)) return hit("small", 0.0);
  if (t.screenshot && screenshot_shape(w, h, length)) {
    // EXIF data is read only once shape and size match. Either a camera make or a model clears the
    // image of this test, and unreadable EXIF data counts as no camera.
    auto exif = metadata::read_exif_summary(std::filesystem::path(c.path));
    if (!exif.ok() || (!exif.value->camera_make && !exif.value->camera_model)) return hit("screenshot", 0.0);
  }
  if (t.blur) {
    auto img = image_util::open_image(c.path, 512);
    // The header can be readable while the decode fails; such an image is left out of the hits.
    if (!img.ok()) return;
    const double sharpness = duplicates::laplacian_variance(*img.value);
    // Strictly below the threshold, so a sharpness equal to it is not reported.
    if (s.variance_threshold > sharpness) hit("blur", sharpness);
  }
}

void emit_scan_progress(std::uint64_t total, std::uint64_t processed, const std::optional<std::string>& name,
                        double percentage) {
  ProgressPayload p;
  p.total = total;
  p.processed = processed;
  p.current_item = name;
  p.percentage = percentage;
  emit_progress(kScanProgressEvent, p);
}

}  // namespace

ojson to_json(const LowQualityImage& img) {
  ojson j = ojson::object();
  j["path"] = img.path;
  j["name"] = img.name;
  j["size"] = img.size;
  j["variance"] = img.variance;
  j["reason"] = img.reason;
  return j;
}

ojson to_json(const LowQualityScanResult& r) {
  ojson j = ojson::object();
  ojson images = ojson::array();
  for (const auto& i : r.images) images.push_back(to_json(i));
  j["images"] = std::move(images);
  j["total_scanned"] = r.total_scanned;
  return j;
}

DetectTypes parse_detect_types(const std::vector<std::string>& types) {
  // Unrecognised texts are ignored, repeats change nothing, and an empty list leaves all tests
  // off.
  DetectTypes t;
  for (const auto& s : types) {
    if (s == "blur") t.blur = true;
    if (s == "small") t.small = true;
    if (s == "screenshot") t.screenshot = true;
  }
  return t;
}

std::string types_text(const std::vector<std::string>& types) {
  std::string out = "[";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += types[i];
    out += '"';
  }
  return out + "]";
}

std::uint32_t saturate_dimension(std::uint64_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(value);
}

bool screenshot_shape(std::uint32_t w, std::uint32_t h, std::uint64_t length) {
  // A zero height would divide by zero below.
  if (w == 0 || h == 0) return false;
  if (!(length > kScreenshotMin && length < kScreenshotMax)) return false;
  const double r = static_cast<double>(w) / static_cast<double>(h);
  for (double c : kScreenRatios) {
    if (std::abs(r - c) < kRatioTolerance) return true;
  }
  return false;
}

Result<LowQualityScanResult> run_low_quality_scan(const CancelToken& token, const std::vector<std::string>& folders,
                                                  const ScanSettings& settings) {
  using Out = Result<LowQualityScanResult>;
  const DetectTypes types = parse_detect_types(settings.types);
  log::info(kLogTarget, "开始低质图片扫描: {} 个目录, 检测类型: {}, 模糊阈值: {}, 最小尺寸: {}", folders.size(),
            types_text(settings.types), shortest_decimal(settings.variance_threshold), settings.min_dimension);
  LowQualityScanResult result;
  // This walk only counts, giving the second one a total for its percentages.
  duplicates::walk_regular_files(folders, [&](const file_ops::WalkEntry& e) {
    if (duplicates::is_supported_image(e.path)) ++result.total_scanned;
    return true;
  });
  const std::uint64_t total = result.total_scanned;
  std::uint64_t processed = 0;
  bool cancelled = false;
  // Device and inode of the hits reported so far; images without a hit are not entered.
  std::unordered_set<duplicates::FileId, duplicates::FileIdHash> ids;
  // File state of each hit by path, collected for remember_scan at the end.
  std::unordered_map<std::string, duplicates::FileState> reported;
  std::vector<Candidate> batch;
  auto flush = [&] {
    // parallel_for returns only when the whole batch is judged, so the loop below can read it
    // without locking. Grain size 1 lets the range split down to single images, whose cost differs
    // widely between a header read and a full decode.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) {
                          // After a cancel the remaining images are skipped, so the batch ends
                          // quickly and the loop below sees the cancel.
                          if (!token.is_cancelled()) judge(batch[k], types, settings);
                        }
                      });
    for (auto& c : batch) {
      ++processed;
      // Looking at images fills only the first 95 percent: 50 of 200 gives 23.75. The 100 is sent
      // once, after the hits have been remembered.
      const double pct = total == 0 ? 0.0 : static_cast<double>(processed) / static_cast<double>(total) * 95.0;
      emit_scan_progress(total, processed, c.name, pct);
      if (token.is_cancelled()) {
        cancelled = true;
        return false;
      }
      // Unreadable images and those without a hit have already been counted and shown as progress
      // above.
      if (!c.readable || !c.hit) continue;
      const duplicates::FileState s = duplicates::state_of(c.st);
      // A second path to an image already reported (an overlapping folder, a hard link) is
      // the same image.
      if (!ids.insert(duplicates::FileId{s.dev, s.ino}).second) continue;
      reported.emplace(c.hit->path, s);
      (void)emit_event(kScanResultEvent, to_json(*c.hit));
      // Moved last, because the record and the event above still read the hit.
      result.images.push_back(std::move(*c.hit));
    }
    batch.clear();
    return true;
  };
  duplicates::walk_regular_files(folders, [&](const file_ops::WalkEntry& e) {
    if (!duplicates::is_supported_image(e.path)) return true;
    Candidate c;
    if (e.exact) c.path = e.path;  // else its text names another file, or none
    c.name = e.name;
    batch.push_back(std::move(c));
    if (batch.size() < kBatch) return true;
    // The answer of flush becomes the callback's answer to the walk: false after a cancel, true
    // otherwise.
    return flush();
  });
  // Handles the last batch of fewer than kBatch images. The cancelled test matters because a
  // cancelled flush returns before clearing the batch, and running it again would repeat its
  // progress events.
  if (!cancelled && !batch.empty()) flush();
  if (cancelled) return Out::failure(cancelled_error());
  // Reached only by a scan that ran to its end; a cancelled one stores nothing here.
  duplicates::remember_scan(kScanRecord, std::move(reported));
  log::info(kLogTarget, "低质图片扫描完成: 扫描 {} 张, 发现 {} 张低质图片", total, result.images.size());
  emit_scan_progress(total, total, std::nullopt, 100.0);
  return Out::success(std::move(result));
}

Result<BatchResult> run_low_quality_delete(const CancelToken& token, const std::vector<std::string>& files,
                                           const duplicates::TrashFn& trash) {
  // Passes the same kScanRecord the scan stored under; with another key the removal could not find
  // the remembered hits.
  return duplicates::run_low_quality_removal(token, files, kDeleteProgressEvent, kScanRecord, trash);
}

}  // namespace orvanta::cleanup
