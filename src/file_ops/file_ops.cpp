#include "file_ops/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/results.h"
#include "commands/flow.h"
#include "platform/text_case.h"
#include "util/file_helpers.h"
#include "util/log.h"

namespace orvanta::file_ops {
namespace {

constexpr const char* kTarget = "orvanta::file_ops";

std::string errno_text(int e) { return std::strerror(e); }

std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  return name.empty() ? to_valid_utf8(path) : to_valid_utf8(name);
}

std::string join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool walk_folder(const std::string& dir, const Visitor& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return visit({EntryKind::Error, to_valid_utf8(dir), last_component(dir),
                  fmt::format("{}: {}", to_valid_utf8(dir), errno_text(errno))});
  }
  bool go_on = true;
  while (go_on) {
    errno = 0;
    struct dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) {
        go_on = visit({EntryKind::Error, to_valid_utf8(dir), last_component(dir),
                       fmt::format("{}: {}", to_valid_utf8(dir), errno_text(errno))});
      }
      break;
    }
    std::string raw = ent->d_name;
    if (raw == "." || raw == "..") continue;
    std::string name = to_valid_utf8(raw);
    if (!name.empty() && name.front() == '.') continue;  // hidden, and its subtree unread
    std::string path = join(dir, raw);
    struct stat st {};
    if (::fstatat(dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      go_on = visit({EntryKind::Error, to_valid_utf8(path), name, fmt::format("{}: {}", to_valid_utf8(path), errno_text(errno))});
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      go_on = visit({EntryKind::Link, to_valid_utf8(path), name, {}});
    } else if (S_ISDIR(st.st_mode)) {
      go_on = visit({EntryKind::Folder, to_valid_utf8(path), name, {}}) && walk_folder(path, visit);
    } else {
      go_on = visit({EntryKind::File, to_valid_utf8(path), name, {}});
    }
  }
  ::closedir(d);
  return go_on;
}

struct FileMeta {
  std::uint64_t size = 0;
  struct timespec modified {};
  std::optional<struct timespec> created;
};

// Metadata by path, links followed.
std::optional<FileMeta> read_meta(const std::string& path, int& err) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    err = errno;
    return std::nullopt;
  }
  FileMeta m;
  m.size = sx.stx_size;
  m.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  if (sx.stx_mask & STATX_BTIME) {
    m.created = timespec{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
  }
  return m;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
}

}  // namespace

bool walk(const std::string& root, const Visitor& visit) {
  std::string name = last_component(root);
  if (!name.empty() && name.front() == '.') return true;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    return visit({EntryKind::Error, to_valid_utf8(root), name, fmt::format("{}: {}", to_valid_utf8(root), errno_text(errno))});
  }
  bool folder = S_ISDIR(st.st_mode);
  if (S_ISLNK(st.st_mode)) {
    // A root that is a link to a folder is walked through.
    struct stat target {};
    folder = ::stat(root.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  }
  if (!folder) return visit({S_ISLNK(st.st_mode) ? EntryKind::Link : EntryKind::File, to_valid_utf8(root), name, {}});
  return visit({EntryKind::Folder, to_valid_utf8(root), name, {}}) && walk_folder(root, visit);
}

std::string file_format(const std::string& name) {
  auto ext = file_extension(name);
  if (!ext) return "unknown";
  return platform::to_lower_full(*ext);
}

ojson to_json(const FileInfo& f) {
  ojson j = ojson::object();
  j["name"] = f.name;
  j["path"] = f.path;
  j["is_dir"] = f.is_dir;
  j["size"] = f.size;
  j["format"] = f.format;
  j["modified"] = f.modified;
  j["created"] = f.created;
  return j;
}

ojson to_json(const DirectoryStats& s) {
  ojson j = ojson::object();
  j["total_files"] = s.total_files;
  j["total_dirs"] = s.total_dirs;
  j["total_size"] = s.total_size;
  ojson types = ojson::object();
  for (const auto& [k, v] : s.file_types) types[k] = v;
  j["file_types"] = types;
  j["oldest_file"] = opt_string(s.oldest_file);
  j["newest_file"] = opt_string(s.newest_file);
  return j;
}

std::vector<FileInfo> scan_files(const std::string& root) {
  log::info(kTarget, "读取目录: {}", root);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t errors = 0;
  std::vector<FileInfo> files;
  walk(root, [&](const WalkEntry& e) {
    if (e.kind == EntryKind::Error) {
      log::debug(kTarget, "扫描条目失败: {}", e.error);
      ++errors;
      return true;
    }
    if (e.kind != EntryKind::File) return true;
    int err = 0;
    auto meta = read_meta(e.path, err);
    if (!meta) {
      log::debug(kTarget, "获取元数据失败 {}: {}", e.path, errno_text(err));
      ++errors;
      return true;
    }
    files.push_back(FileInfo{e.name, e.path, false, meta->size, file_format(e.name), format_file_time(meta->modified),
                             meta->created ? format_file_time(*meta->created) : std::string("unknown")});
    return true;
  });
  auto elapsed = format_duration(since(start));
  if (errors != 0) {
    log::warn(kTarget, "读取 {} 完成: {} 文件, {} 个错误, 耗时 {}", root, files.size(), errors, elapsed);
  } else {
    log::info(kTarget, "读取 {} 完成: {} 文件, 耗时 {}", root, files.size(), elapsed);
  }
  return files;
}

StatsResult directory_stats(const std::vector<std::string>& roots) {
  log::info(kTarget, "统计目录: {} 个路径", roots.size());
  const auto start = std::chrono::steady_clock::now();
  DirectoryStats s;
  std::optional<struct timespec> oldest_time, newest_time;
  std::string failure;
  for (const auto& root : roots) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) continue;  // a missing root is skipped silently
    walk(root, [&](const WalkEntry& e) {
      switch (e.kind) {
        case EntryKind::Error:
          failure = fmt::format("扫描目录失败: {}", e.error);
          return false;
        case EntryKind::Folder:
          ++s.total_dirs;
          return true;
        case EntryKind::Link:
          return true;
        case EntryKind::File:
          break;
      }
      ++s.total_files;
      int err = 0;
      auto meta = read_meta(e.path, err);
      if (!meta) {
        failure = fmt::format("获取元数据失败: {}", errno_text(err));
        return false;
      }
      s.total_size += meta->size;
      ++s.file_types[file_format(e.name)];
      if (!oldest_time || earlier(meta->modified, *oldest_time)) {
        oldest_time = meta->modified;
        s.oldest_file = e.name;
      }
      if (!newest_time || earlier(*newest_time, meta->modified)) {
        newest_time = meta->modified;
        s.newest_file = e.name;
      }
      return true;
    });
    if (!failure.empty()) return {std::nullopt, failure};
  }
  log::info(kTarget, "统计完成: {} 文件, {} 目录, {} 字节, 耗时 {}", s.total_files, s.total_dirs, s.total_size,
            format_duration(since(start)));
  return {s, {}};
}

}  // namespace orvanta::file_ops
