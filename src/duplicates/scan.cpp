/*
 * Scans folders for duplicates in one of three modes, all leading to the same list of groups. The
 * size and exact modes list the files once, drop repeated paths to one file, and key the rest by
 * size or by content fingerprint. The similar mode walks twice, measures images in parallel
 * batches and clusters them by hash. Along the way a map keeps the state of each possible
 * candidate; after grouping it is cut down to the reported files and stored for the removal.
 * Progress goes out in walk order, and a cancelled scan returns before anything is stored.
 */
#include "duplicates/scan.h"

#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "duplicates/image_hash.h"
#include "duplicates/walk.h"
#include "image_util/image_util.h"
#include "tasks/progress.h"
#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::duplicates {
namespace {

constexpr const char* kLogTarget = "orvanta::duplicates";

// Images decoded together on the pool before their events are sent in walk order.
constexpr std::size_t kDecodeBatch = 32;

void emit_file_progress(std::uint64_t total, std::uint64_t i, const std::string& name, double band) {
  ProgressPayload p;
  p.total = total;
  p.processed = i;
  p.current_item = name;
  p.percentage = total == 0 ? 0.0 : band * static_cast<double>(i) / static_cast<double>(total);
  emit_progress(kProgressEvent, p);
}

void emit_done(std::uint64_t total) {
  ProgressPayload p;
  p.total = total;
  p.processed = total;
  p.percentage = 100.0;
  emit_progress(kProgressEvent, p);
}

std::uint64_t count_files(const std::vector<std::string>& folders) {
  std::uint64_t n = 0;
  walk_regular_files(folders, [&](const file_ops::WalkEntry&) {
    ++n;
    return true;
  });
  return n;
}

// "unknown" (a time before 1970) sorts after every date.
bool earlier(const DuplicateFile& a, const DuplicateFile& b) {
  const bool au = a.modified == "unknown", bu = b.modified == "unknown";
  // With just one time unknown, a comes first exactly when b is the unknown one. Two unknowns fall
  // through, compare equal and keep their order in the stable sort.
  if (au != bu) return bu;
  return a.modified < b.modified;
}

// Keys in the order of their first file, each with its files and its size.
struct KeyedLists {
  // The map below has no usable order; this list keeps the groups in the same order from run to
  // run for the same input order.
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::pair<std::vector<DuplicateFile>, std::uint64_t>> lists;
  void add(const std::string& key, std::uint64_t size, DuplicateFile f) {
    auto [it, fresh] = lists.try_emplace(key);
    if (fresh) {
      keys.push_back(key);
      // Only the first file sets the size of its key; later files under that key leave it alone.
      it->second.second = size;
    }
    it->second.first.push_back(std::move(f));
  }
};

// Moves the file lists out of `keyed`, which is spent afterwards. Keys with a single file are
// dropped here, so callers may add files without checking for partners.
void build_groups(KeyedLists& keyed, const char* kind, DuplicateScanResult& result) {
  for (const auto& key : keyed.keys) {
    auto& [files, size] = keyed.lists[key];
    if (files.size() < 2) continue;
    std::stable_sort(files.begin(), files.end(), earlier);
    // After the sort the front is the file with the earliest time; on a tie it is the one
    // collected first.
    files.front().is_original = true;
    const std::uint64_t extra = files.size() - 1;
    result.total_duplicates += extra;
    // One copy is meant to stay: three files of 100 bytes add 2 duplicates and 200 bytes.
    result.wasted_space += size * extra;
    result.duplicate_groups.push_back(DuplicateGroup{key, size, std::move(files), kind});
  }
}

// Largest file size first, not largest waste; groups of equal size keep the order in which they
// were built.
void sort_groups(DuplicateScanResult& result) {
  std::stable_sort(result.duplicate_groups.begin(), result.duplicate_groups.end(),
                   [](const DuplicateGroup& a, const DuplicateGroup& b) { return a.size > b.size; });
}

// What the removal may compare with later: the state of every reported file.
void remember_reported(const DuplicateScanResult& result, std::unordered_map<std::string, FileState>& seen) {
  // `seen` also holds candidates that ended up in no group. They are left out, so the record
  // covers reported files only.
  std::unordered_map<std::string, FileState> reported;
  for (const auto& g : result.duplicate_groups) {
    for (const auto& f : g.files) {
      auto it = seen.find(f.path);
      if (it != seen.end()) reported.emplace(f.path, it->second);
    }
  }
  remember_scan(kScanRecord, std::move(reported));
}

struct Collected {
  std::string path;
  std::string name;
  struct stat st {};
};

// A regular file as the counting walk met it.
struct Listed {
  std::string path;
  std::string name;
  // False when the path text does not lead back to this very file. Such an entry still counts in
  // the total and in the progress, but is not collected.
  bool exact = true;
  std::optional<FileState> state;  // what the walk's look-up saw
};

// Pass 1 of the size and exact modes: the files counted, kept in walk order for pass 2, which
// then goes through the same files without reading the folders again.
std::vector<Listed> list_files(const std::vector<std::string>& folders) {
  std::vector<Listed> listed;
  walk_regular_files(folders, [&](const file_ops::WalkEntry& e) {
    Listed l{e.path, e.name, e.exact, std::nullopt};
    // Keeping the walk's own look-up spares pass 2 a stat call; without one the state stays empty
    // and collect_files asks for it.
    if (e.stat != nullptr) {
      l.state = FileState{e.stat->dev, e.stat->ino, e.stat->size, static_cast<std::int64_t>(e.stat->modified.tv_sec),
                          static_cast<std::int64_t>(e.stat->modified.tv_nsec)};
    }
    listed.push_back(std::move(l));
    return true;
  });
  return listed;
}

// Pass 2 of the size and exact modes, with what was seen of each file (in `states`, in the
// same order). The modification time is written out later, for the files that share a size.
// False when cancelled.
bool collect_files(const CancelToken& token, std::vector<Listed>& listed, double band, std::vector<ScannedFile>& out,
                   std::vector<FileState>& states) {
  const std::uint64_t total = listed.size();
  std::unordered_set<FileId, FileIdHash> ids;
  ids.reserve(listed.size());
  out.reserve(listed.size());
  states.reserve(listed.size());
  std::uint64_t i = 0;
  for (auto& e : listed) {
    ++i;
    emit_file_progress(total, i, e.name, band);
    // Tested after the event, so the last event of a cancelled scan names a file that was not
    // collected.
    if (token.is_cancelled()) return false;
    if (!e.exact) continue;
    if (!e.state) {
      struct stat st {};
      // A file that has vanished or cannot be read since the walk is left out without an error; it
      // remains in the total.
      if (::stat(e.path.c_str(), &st) != 0) continue;
      e.state = state_of(st);
    }
    const FileState& s = *e.state;
    // A second path to a file already collected is not a second copy.
    if (!ids.insert(FileId{s.dev, s.ino}).second) continue;
    // The path and name are moved out, so the listed entry is spent. Both vectors grow together:
    // index k must mean the same file in each, since describe_candidates pairs them by position.
    out.push_back(ScannedFile{std::move(e.path), std::move(e.name), {}, s.size});
    states.push_back(s);
  }
  return true;
}

// The files that share their size with another get their modification time written out and
// are remembered for the removal; no other file can be reported.
void describe_candidates(std::vector<ScannedFile>& files, const std::vector<FileState>& states,
                         std::unordered_map<std::string, FileState>& seen) {
  // Counting needs a full pass before any file can be judged: with sizes 10, 20, 10 the first 10
  // has a partner only once the third file is known. The 20 keeps an empty time.
  std::unordered_map<std::uint64_t, std::uint32_t> sizes;
  sizes.reserve(files.size());
  for (const auto& f : files) ++sizes[f.size];
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (sizes[files[k].size] < 2) continue;
    const FileState& s = states[k];
    const struct timespec t { static_cast<time_t>(s.mtime_sec), static_cast<long>(s.mtime_nsec) };
    files[k].modified = format_file_time(t);
    seen.emplace(files[k].path, s);
  }
}

struct SimilarImage {
  std::string path;
  std::string name;
  std::string modified;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  double sharpness = 0.0;
};

// One candidate of the similar mode, measured on a pool worker.
struct Measured {
  std::string path;
  std::string name;
  bool image = false;  // a supported image whose metadata could be read
  struct stat st {};
  // Read together with `image`: no image means the entry is ignored, an image without a result
  // means decoding failed with the text below, and a result means it can be clustered.
  std::optional<SimilarImage> result;
  std::string decode_error;
};

// Runs on several workers at once and writes to its own element only, so it needs no lock. Events,
// logging and shared sets are left to the loop after the batch.
void measure(Measured& m) {
  // This also stops entries whose path was cleared because its text was not exact.
  if (!is_supported_image(m.path)) return;
  // Taken before decoding: if the file is rewritten meanwhile, the state kept for the removal is
  // the older one and no longer matches it.
  if (::stat(m.path.c_str(), &m.st) != 0) return;
  m.image = true;
  auto img = image_util::open_image(m.path, 512);
  if (!img.ok()) {
    m.decode_error = img.error;
    return;
  }
  SimilarImage s;
  s.path = m.path;
  s.name = m.name;
  s.modified = format_file_time(m.st.st_mtim);
  s.size = static_cast<std::uint64_t>(m.st.st_size);
  s.hash = dhash(*img.value);
  s.sharpness = laplacian_variance(*img.value);
  m.result = std::move(s);
}

// Pass 2 of the similar mode: batches of files measured in parallel, then handled in walk
// order, each after its progress event and the cancel test. False when cancelled.
bool collect_images(const CancelToken& token, const std::vector<std::string>& folders, std::uint64_t total,
                    std::vector<SimilarImage>& out, std::unordered_map<std::string, FileState>& seen) {
  std::unordered_set<FileId, FileIdHash> ids;
  std::uint64_t i = 0;
  bool cancelled = false;
  std::vector<Measured> batch;
  auto flush = [&] {
    // Grain size 1 lets the pool split a batch down to single images, whose decoding times can
    // differ widely.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batch.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t k = r.begin(); k != r.end(); ++k) {
                          // Asked per image, so a cancel in the middle of a batch skips the
                          // decodes not yet started.
                          if (!token.is_cancelled()) measure(batch[k]);
                        }
                      });
    // The parallel part has ended here, so `ids`, `seen` and `out` are touched by one thread, in
    // walk order.
    for (auto& m : batch) {
      ++i;
      emit_file_progress(total, i, m.name, 95.0);
      if (token.is_cancelled()) {
        cancelled = true;
        return false;
      }
      if (!m.image) continue;
      const FileState s = state_of(m.st);
      // Checked before the decode result, so a second path to an unreadable image is not logged
      // again.
      if (!ids.insert(FileId{s.dev, s.ino}).second) continue;
      if (!m.result) {
        log::debug(kLogTarget, "图片解码失败 {}: {}", m.path, m.decode_error);
        continue;
      }
      seen.emplace(m.path, s);
      out.push_back(std::move(*m.result));
    }
    batch.clear();
    return true;
  };
  walk_regular_files(folders, [&](const file_ops::WalkEntry& e) {
    Measured m;
    m.path = e.path;
    m.name = e.name;
    if (!e.exact) m.path.clear();  // its text names another file, or none
    batch.push_back(std::move(m));
    if (batch.size() < kDecodeBatch) return true;
    return flush();
  });
  // The rest below a full batch: 70 files make two batches of 32 in the walk and leave 6. A
  // cancelled flush returns without clearing its batch, so the flag must keep it from being
  // handled twice.
  if (!cancelled && !batch.empty()) flush();
  return !cancelled;
}

// Greedy clustering in one pass: an image joins the first cluster whose head is near enough, not
// the nearest one, and the head stays the cluster's first image. Members may therefore differ from
// each other by up to 16 bits, twice the limit, and the outcome depends on walk order. Image B at
// 8 bits from head A joins; C at 8 bits from B but 16 from A starts its own cluster.
void group_similar(std::vector<SimilarImage>& images, DuplicateScanResult& result) {
  std::vector<std::vector<std::size_t>> clusters;
  std::vector<std::uint64_t> heads;
  for (std::size_t k = 0; k < images.size(); ++k) {
    bool placed = false;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      if (hamming_distance(images[k].hash, heads[c]) <= kSimilarDistance) {
        clusters[c].push_back(k);
        placed = true;
        break;
      }
    }
    if (!placed) {
      clusters.push_back({k});
      heads.push_back(images[k].hash);
    }
  }
  for (auto& members : clusters) {
    if (members.size() < 2) continue;
    // From here on the order is by path, so the group's key and size come from the first path,
    // which need not be the cluster's head or the original.
    std::stable_sort(members.begin(), members.end(),
                     [&](std::size_t a, std::size_t b) { return images[a].path < images[b].path; });
    // Below any sharpness, so a group of flat images at 0.0 still gets an original. The strict
    // comparison gives a tie to the first path.
    double best = -1.0;
    std::size_t original = 0;
    for (std::size_t j = 0; j < members.size(); ++j) {
      if (images[members[j]].sharpness > best) {
        best = images[members[j]].sharpness;
        original = j;
      }
    }
    DuplicateGroup g;
    const SimilarImage& first = images[members.front()];
    g.md5 = fmt::format("{:016x}", first.hash);
    g.size = first.size;
    g.kind = "similar";
    for (std::size_t j = 0; j < members.size(); ++j) {
      const SimilarImage& im = images[members[j]];
      g.files.push_back(DuplicateFile{im.path, im.name, im.modified, j == original, im.size});
      // Alike photos differ in size, so each copy adds its own: sizes 300, 200 and 100 with the
      // 200 as original waste 400.
      if (j != original) result.wasted_space += im.size;
    }
    result.total_duplicates += members.size() - 1;
    result.duplicate_groups.push_back(std::move(g));
  }
}

}  // namespace

Mode detect_mode(std::string_view text) {
  if (text == "similar") return Mode::Similar;
  if (text == "size") return Mode::Size;
  return Mode::Exact;
}

const char* mode_kind(Mode mode) {
  switch (mode) {
    case Mode::Size: return "size";
    case Mode::Similar: return "similar";
    default: return "exact";
  }
}

Result<DuplicateScanResult> find_duplicates(const CancelToken& token, const std::vector<std::string>& folders,
                                            const std::string& mode_text, const FingerprintReader& reader) {
  using Out = Result<DuplicateScanResult>;
  const Mode mode = detect_mode(mode_text);
  DuplicateScanResult result;
  std::unordered_map<std::string, FileState> seen;

  if (mode == Mode::Similar) {
    log::info(kLogTarget, "开始相似照片扫描: {} 个目录", folders.size());
    result.total_files = count_files(folders);
    std::vector<SimilarImage> images;
    if (!collect_images(token, folders, result.total_files, images, seen)) return Out::failure(cancelled_error());
    group_similar(images, result);
    sort_groups(result);
    log::info(kLogTarget, "相似照片扫描完成: {} 文件, {} 组相似, {} 个可清理", result.total_files,
              result.duplicate_groups.size(), result.total_duplicates);
  } else {
    log::info(kLogTarget, "开始重复文件扫描: {} 个目录, 模式: {}", folders.size(), mode_text);
    std::vector<Listed> listed = list_files(folders);
    result.total_files = listed.size();
    // Fingerprinting follows in the exact mode and reports on the same event, so collecting may
    // fill only half the bar there.
    const double band = mode == Mode::Size ? 95.0 : 50.0;
    std::vector<ScannedFile> files;
    std::vector<FileState> states;
    const bool collected = collect_files(token, listed, band, files, states);
    // Releases the list, whose paths have been moved out, before the hashing starts.
    listed = {};
    if (!collected) return Out::failure(cancelled_error());
    // Must run before the files are copied or moved into groups below, or the reported times would
    // be empty, and while `files` and `states` still match by index.
    describe_candidates(files, states, seen);
    states = {};
    KeyedLists keyed;
    if (mode == Mode::Size) {
      for (const auto& f : files) {
        keyed.add("size_" + std::to_string(f.size), f.size, DuplicateFile{f.path, f.name, f.modified, false, f.size});
      }
    } else {
      // Size groups in the order of their first file; only those of two or more are read.
      std::vector<std::vector<ScannedFile>> by_size;
      std::unordered_map<std::uint64_t, std::size_t> index;
      for (auto& f : files) {
        // by_size.size() is the slot the new list takes if the size is fresh; for a known size the
        // stored slot is used instead.
        auto [it, fresh] = index.try_emplace(f.size, by_size.size());
        if (fresh) by_size.emplace_back();
        by_size[it->second].push_back(std::move(f));
      }
      files.clear();
      std::vector<std::vector<ScannedFile>> candidates;
      HashCounters counters;
      counters.total = result.total_files;
      for (auto& g : by_size) {
        // A file with a size of its own cannot have an equal copy, so its content is not read.
        if (g.size() < 2) continue;
        counters.candidates += g.size();
        candidates.push_back(std::move(g));
      }
      by_size.clear();
      auto hashed = fingerprint_chunks(candidates, kChunkGroups, counters, kProgressEvent, &token, reader);
      // The error is handed on as it came, so a cancel during hashing and any other failure leave
      // by the same way.
      if (!hashed.ok()) return Out::failure(hashed.error);
      // Files of one size may still split here by content; a fingerprint met once is dropped in
      // build_groups.
      for (auto& h : *hashed.value) keyed.add(h.md5, h.size, std::move(h.file));
    }
    build_groups(keyed, mode_kind(mode), result);
    sort_groups(result);
    log::info(kLogTarget, "重复文件扫描完成: {} 文件, {} 组重复, {} 个重复文件, 浪费 {} 字节", result.total_files,
              result.duplicate_groups.size(), result.total_duplicates, result.wasted_space);
  }
  // Stored before the 100 % event, so the record is in place when a listener hears that the scan
  // is done. Both calls read `result`, which is moved away last.
  remember_reported(result, seen);
  emit_done(result.total_files);
  return Out::success(std::move(result));
}

}  // namespace orvanta::duplicates
