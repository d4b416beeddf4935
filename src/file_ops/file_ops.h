#pragma once
// Read-only views of folders: the listing of the files under one folder, and the statistics of
// several. Both walk by the same rule: depth first, a folder before its contents, the file
// system's own listing order, links never followed (a root that is a link to a folder is walked
// through), names beginning with "." skipped together with their subtrees. Only regular files
// are files: FIFOs, sockets and devices are neither listed nor counted.
// The walk reads each folder's entries in full and closes it before going deeper, so it holds
// one open folder at a time whatever the depth. Each entry's metadata is read once, from the
// open folder by its own bytes, never through its name as text. Every function here may run
// on any thread; calls share nothing.
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvanta::file_ops {

// Other: neither a folder, a link nor a regular file (a FIFO, a socket, a device).
enum class EntryKind { Folder, Link, File, Other, Error };

// What the walk's own look-up saw of a regular file (links not followed).
struct FileStat {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  struct timespec modified {};
};

struct WalkEntry {
  EntryKind kind;
  std::string path;   // the root as given, then "/" and each name below it
  std::string name;   // the last path component, or the whole path when it has none
  std::string error;  // for EntryKind::Error: what failed
  // False when the path's bytes are not valid UTF-8: `path` and `name` then carry U+FFFD in
  // their place and may name another entry, so they must not be used to reach this one.
  bool exact = true;
  // For a File whose metadata could be read; lives until the visitor returns.
  const FileStat* stat = nullptr;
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
// The list as compact JSON text, the same bytes as the array of to_json() through to_compact();
// the texts must be valid UTF-8 (the listing only holds such names).
std::string to_json_text(const std::vector<FileInfo>& files);

struct DirectoryStats {
  std::uint64_t total_files = 0;
  std::uint64_t total_dirs = 0;
  std::uint64_t total_size = 0;
  std::map<std::string, std::uint64_t> file_types;
  std::optional<std::string> oldest_file;
  std::optional<std::string> newest_file;
};
ojson to_json(const DirectoryStats& s);

// The regular files under `root`, in walk order; trouble only shortens the list. A file whose
// path is not valid UTF-8 is left out and counted as an error: its text would name another file.
std::vector<FileInfo> scan_files(const std::string& root);

// The same listing written straight to compact JSON text (what scan_files gives, through
// to_json_text), without holding the records; `count` is the number of files in it.
struct ListingText {
  std::string json;
  std::size_t count = 0;
};
ListingText scan_files_json(const std::string& root);

// Statistics over several roots; a root whose metadata cannot be read is skipped, anything
// below a readable root that cannot be read fails the whole call. Files whose names are not
// valid UTF-8 are counted like any other (the oldest and newest names then carry U+FFFD).
// Errors: "扫描目录失败: {}", "获取元数据失败: {}".
Result<DirectoryStats> directory_stats(const std::vector<std::string>& roots);

}  // namespace orvanta::file_ops
