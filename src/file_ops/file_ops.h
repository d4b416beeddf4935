#pragma once
// Read-only views of folders: the listing of the files under one folder, and the statistics of
// several. Both walk by the same rule: depth first, a folder before its contents, the file
// system's own listing order, links never followed (a root that is a link to a folder is walked
// through), names beginning with "." skipped together with their subtrees.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace orvanta::file_ops {

enum class EntryKind { Folder, Link, File, Error };

struct WalkEntry {
  EntryKind kind;
  std::string path;   // the root as given, then "/" and each name below it
  std::string name;   // the last path component, or the whole path when it has none
  std::string error;  // for EntryKind::Error: what failed
};

// Walks one root and hands every entry, and every walk error, to `visit` in walk order, until
// `visit` answers false. A root that does not exist yields one error; a folder that cannot be
// read yields itself, then an error. Answers false when the walk was stopped.
using Visitor = std::function<bool(const WalkEntry&)>;
bool walk(const std::string& root, const Visitor& visit);

// The extension as the listing shows it: lower case, without the dot; "unknown" without one.
std::string file_format(const std::string& name);

struct FileInfo {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string format;
  std::string modified;
  std::string created;
};
ojson to_json(const FileInfo& f);

struct DirectoryStats {
  std::uint64_t total_files = 0;
  std::uint64_t total_dirs = 0;
  std::uint64_t total_size = 0;
  std::map<std::string, std::uint64_t> file_types;
  std::optional<std::string> oldest_file;
  std::optional<std::string> newest_file;
};
ojson to_json(const DirectoryStats& s);

// The regular files under `root`, in walk order; trouble only shortens the list.
std::vector<FileInfo> scan_files(const std::string& root);

struct StatsResult {
  std::optional<DirectoryStats> stats;
  std::string error;  // "扫描目录失败: {}" or "获取元数据失败: {}"
};
// Statistics over several roots; a root whose metadata cannot be read is skipped, anything
// below a readable root that cannot be read fails the whole call.
StatsResult directory_stats(const std::vector<std::string>& roots);

}  // namespace orvanta::file_ops
