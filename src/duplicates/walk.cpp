/*
 * Visits regular files root by root, and keeps for each scan kind a map from path to file state in
 * one process-wide record. A scan stores its map through remember_scan; unchanged_since_scan later
 * looks the path up under the lock and compares the stored state with a new stat taken outside it.
 */
#include "duplicates/walk.h"

#include <map>
#include <mutex>

namespace orvanta::duplicates {
namespace {

struct ScanRecords {
  std::mutex mu;
  std::map<std::string, std::unordered_map<std::string, FileState>, std::less<>> by_kind;
};
ScanRecords& records() {
  static ScanRecords r;
  return r;
}

}  // namespace

bool walk_regular_files(const std::vector<std::string>& roots,
                        const std::function<bool(const file_ops::WalkEntry&)>& visit) {
  for (const auto& root : roots) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) continue;
    // Entries other than regular files answer true, so the walk goes on past them; a false from
    // `visit` ends this walk and skips the remaining roots.
    const bool go_on = file_ops::walk(root, [&](const file_ops::WalkEntry& e) {
      if (e.kind != file_ops::EntryKind::File) return true;
      return visit(e);
    });
    if (!go_on) return false;
  }
  return true;
}

FileState state_of(const struct stat& st) {
  return FileState{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

void remember_scan(const char* kind, std::unordered_map<std::string, FileState> files) {
  auto& r = records();
  std::lock_guard lock(r.mu);
  r.by_kind[kind] = std::move(files);
}

Status unchanged_since_scan(const char* kind, const std::string& path) {
  // Copied out of the map so that the stat below runs without the lock, and a concurrent
  // remember_scan cannot pull the entry away.
  std::optional<FileState> seen;
  {
    auto& r = records();
    std::lock_guard lock(r.mu);
    auto k = r.by_kind.find(kind);
    if (k != r.by_kind.end()) {
      auto f = k->second.find(path);
      if (f != k->second.end()) seen = f->second;
    }
  }
  if (!seen) return Status::success();
  struct stat st {};
  // A failed stat counts as changed, so a file that has vanished gets the error too.
  if (::stat(path.c_str(), &st) != 0 || state_of(st) != *seen) return Status::failure(kChangedSinceScan);
  return Status::success();
}

}  // namespace orvanta::duplicates
