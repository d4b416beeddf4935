#pragma once
// The folder walk of the scans: each given folder in order, skipped when its metadata
// (following links) cannot be read; walk errors dropped; only regular files kept; a given path
// that names a file yields that file. Also the identity of a file (device and inode) and what a
// scan saw of it, which the removal jobs compare with the file as it is before removing it.
// Every function may run on any thread; the record of what a scan saw is guarded by a mutex.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_ops/file_ops.h"
#include "util/result.h"

namespace orvanta::duplicates {

// Calls `visit` for every regular file under the roots, in walk order, until it answers false.
// Answers false when stopped. Paths that are not valid UTF-8 are handed over too (`exact`
// false): their text names another file or none, so callers leave them alone.
bool walk_regular_files(const std::vector<std::string>& roots,
                        const std::function<bool(const file_ops::WalkEntry&)>& visit);

// A file as one stat (links followed) saw it.
struct FileState {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileState&) const = default;
};
FileState state_of(const struct stat& st);

// The identity part alone, for sets of files already collected.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileId&) const = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const { return std::hash<std::uint64_t>()(id.ino * 31 + id.dev); }
};

// What the last completed scan of one kind ("duplicate", "cleanup") reported: path -> state.
// A new scan of that kind replaces it.
void remember_scan(const char* kind, std::unordered_map<std::string, FileState> files);
// Fine when the scan of that kind did not report `path`, or when the file is still the one it
// reported (same device, inode, size and modification time). Otherwise the row's error
// "文件自扫描后已改变，未删除".
Status unchanged_since_scan(const char* kind, const std::string& path);
inline constexpr const char* kChangedSinceScan = "文件自扫描后已改变，未删除";

}  // namespace orvanta::duplicates
